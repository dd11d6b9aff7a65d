// The desktop viewer: motionblend-viewer [FIRST [SECOND]] loads the given BVH files into
// the two slots at start-up, as the two load buttons would.
#include <QApplication>
#include <QSurfaceFormat>
#include <QTimer>
#include <string>
#include <vector>

#include "viewer/Unit1.h"

int main(int argc, char* argv[]) {
  QSurfaceFormat format;
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  format.setRedBufferSize(8);
  format.setGreenBufferSize(8);
  format.setBlueBufferSize(8);
  format.setDepthBufferSize(16);
  QSurfaceFormat::setDefaultFormat(format);

  QApplication application(argc, argv);
  // Named before any load makes the "stream" folder current.
  const std::vector<std::string> files = motionblend::StartupFileNames(application.arguments());
  motionblend::TForm1 form;
  form.show();
  QTimer::singleShot(0, &form, [&form, files] { form.LoadStartupFiles(files); });
  return application.exec();
}
