// The desktop viewer: motionblend-viewer [FIRST [SECOND]] loads the given BVH files into
// the two slots at start-up, as the two load buttons would.
#include <QApplication>
#include <QFileInfo>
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
  std::vector<std::string> files;
  for (int i = 1; i < argc && i <= 2; ++i) {
    files.push_back(QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath().toStdString());
  }
  motionblend::TForm1 form;
  form.show();
  QTimer::singleShot(0, &form, [&form, files] {
    for (size_t slot = 0; slot < files.size(); ++slot) {
      form.RunHandler([&] { form.LoadMotion(static_cast<int>(slot), files[slot]); });
    }
  });
  return application.exec();
}
