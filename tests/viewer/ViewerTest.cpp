// Tests of the viewer in a real window (Qt Test, run under xvfb-run with Mesa). Only the
// file dialog and the message box are replaced, by a recorder; everything else, the
// OpenGL drawing and the worker thread included, is the program's own.
#include <GL/gl.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <cmath>
#include <deque>
#include <optional>

#include "blending/RegistrationBlend.h"
#include "motion/Pose.h"
#include "viewer/DataFolders.h"
#include "viewer/GLPosePainter.h"
#include "viewer/GLView.h"
#include "viewer/GridPictureMarks.h"
#include "viewer/MyGLInit.h"
#include "viewer/ToolkitServices.h"
#include "viewer/Unit1.h"

using namespace motionblend;

namespace {

const QString DataDir = QStringLiteral(MOTIONBLEND_TEST_DATA);

// The load test compares MotionFileNames[0] with this string exactly, so the path must reach the
// window in this same form, with one slash between the folder and the name.
std::string Data(const char* name) { return (DataDir + "/" + name).toStdString(); }

// Stands in for the message box and the file dialog: records every box and answers the
// dialog from a queue (an empty entry is a cancelled dialog).
class TRecorder : public TToolkitServices {
 public:
  std::vector<std::string> Messages;
  std::deque<std::optional<std::string>> Files;
  // Called with every box's text while the box is "open" (may be empty).
  std::function<void(const std::string&)> WhileOpen;

  void ShowMessage(const std::string& text) override {
    Messages.push_back(text);
    if (WhileOpen) WhileOpen(text);
  }
  bool OpenFile(std::string& fileName) override {
    if (Files.empty()) return false;
    const std::optional<std::string> next = Files.front();
    Files.pop_front();
    if (!next) return false;
    fileName = *next;
    return true;
  }
  bool Ask(const std::string& question) override {
    Questions.push_back(question);
    return Answer;
  }
  // The save dialog: answered from Saves (an empty entry is a cancelled dialog); the name it
  // was offered goes to Suggested.
  bool SaveFile(std::string& fileName, const std::string& suggested) override {
    Suggested.push_back(suggested);
    if (Saves.empty()) return false;
    const std::optional<std::string> next = Saves.front();
    Saves.pop_front();
    if (!next) return false;
    fileName = *next;
    return true;
  }
  std::deque<std::optional<std::string>> Saves;
  std::vector<std::string> Suggested;
  std::string Last() const { return Messages.empty() ? std::string() : Messages.back(); }
  // The questions asked, and the answer every question gets.
  std::vector<std::string> Questions;
  bool Answer = false;
};

// The painter of the window that also reads OpenGL's model-view matrix at every sphere,
// which is drawn where the joint walk captures a position.
class TMatrixRecordingPainter : public TGLPosePainter {
 public:
  // One entry per sphere in drawing order. OpenGL returns matrices column by column, so elements
  // 12, 13 and 14 of an entry are its x, y and z translation.
  std::vector<std::array<double, 16>> Matrices;
  void Sphere(double radius, int slices, int stacks) override {
    std::array<double, 16> m{};
    glGetDoublev(GL_MODELVIEW_MATRIX, m.data());
    Matrices.push_back(m);
    TGLPosePainter::Sphere(radius, slices, stacks);
  }
};

// A file that cannot be opened reads as empty, just like a file without content. Two missing files
// would therefore compare equal, which is why CompareWithTool first checks that the tool's BVH is
// not empty.
QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QString StreamFile(const char* name) {
  return QCoreApplication::applicationDirPath() + "/stream/" + name;
}

// Runs the command-line tool; returns its exit code (and its standard output in out). The
// window's blend options start as the command line's defaults, so none is added.
int RunTool(const QStringList& arguments, QByteArray* out = nullptr) {
  const QStringList& full = arguments;
  QProcess process;
  process.start(QStringLiteral(MOTIONBLEND_EXE), full);
  process.waitForFinished(300000);
  if (out) *out = process.readAllStandardOutput();
  return process.exitCode();
}

// Runs the recording pass by calling the step timer's handler tick after tick, as the timer
// would, without waiting for real time.
void RecordByTicks(TForm1& form) {
  form.Button17->click();
  // The click sets FreePlayback to false when a pass starts, and the end of the pass sets it back
  // to true, which ends the loop. If the click is refused, FreePlayback stays true and no tick
  // runs. The limit of 100000 ticks keeps a pass that never ends from hanging the test.
  for (int tick = 0; tick < 100000 && !FreePlayback; ++tick) form.Timer2Timer();
}

// The BVH text of a motion with one joint (the root, one end site) and `frames` frames of
// zeros, 120 frames per second.
std::string OneJointText(int frames) {
  std::string text =
      "HIERARCHY\nROOT Hips\n{\n  OFFSET 0 0 0\n  CHANNELS 6 Xposition Yposition Zposition "
      "Zrotation Xrotation Yrotation\n  End Site\n  {\n    OFFSET 0 5 0\n  }\n}\nMOTION\n"
      "Frames: " +
      std::to_string(frames) + "\nFrame Time: 0.0083333\n";
  for (int frame = 0; frame < frames; ++frame) text += "0 0 0 0 0 0\n";
  return text;
}

// Writes OneJointText(frames) as `name` in `folder`; returns the file's full name.
std::string WriteOneJointMotion(const QTemporaryDir& folder, const char* name, int frames) {
  const QString path = folder.filePath(QString::fromLatin1(name));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {};
  file.write(QByteArray::fromStdString(OneJointText(frames)));
  return path.toStdString();
}

// The pairs the command line reports for a blend ("pairs" of its JSON summary): per result
// frame the first motion's and the second motion's source frame.
std::vector<std::array<int, 2>> ToolPairs(const QStringList& arguments) {
  QByteArray out;
  if (RunTool(arguments + QStringList{QStringLiteral("--json")}, &out) != 0) return {};
  std::vector<std::array<int, 2>> pairs;
  for (const QJsonValue pair : QJsonDocument::fromJson(out).object().value("pairs").toArray()) {
    pairs.push_back({pair.toArray().at(0).toInt(), pair.toArray().at(1).toInt()});
  }
  return pairs;
}

// Pixels of the drawing area (the grid picture left out) in the colour the test names.
int CountPixels(TForm1& form, const std::function<bool(const QColor&)>& test) {
  form.Timer1Timer();
  const QImage image = form.screen()->grabWindow(form.winId()).toImage();
  const QRect area = form.findChild<QWidget*>("GLSurface")->geometry().intersected(image.rect());
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (form.Image1->isVisible() && form.Image1->geometry().contains(x, y)) continue;
      if (test(image.pixelColor(x, y))) ++count;
    }
  }
  return count;
}

bool IsGreen(const QColor& c) { return c.green() > 180 && c.red() < 60 && c.blue() < 60; }

// The colour of the grid picture on screen at the pair's cell.
QColor PictureColourAt(const TForm1& form, const TGridPair& pair) {
  const QImage shown = form.Image1->pixmap().toImage();
  return shown.pixelColor(
      PixelOfPair(pair, shown.size(), QSize(GridPicture.Width, GridPicture.Height)));
}

// The skeletons' pixels (blue, red or green) of the drawing surface, and the box around them.
struct TSkeletonPixels {
  int Count = 0;
  QRect Box;
};

TSkeletonPixels SkeletonPixels(TForm1& form) {
  // Drawn twice, a moment apart, so that the grab sees the presented frame.
  form.Timer1Timer();
  QTest::qWait(50);
  form.Timer1Timer();
  const QImage image = form.screen()->grabWindow(form.winId()).toImage();
  const QRect area = form.findChild<QWidget*>("GLSurface")->geometry().intersected(image.rect());
  TSkeletonPixels pixels;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      const bool blue = c.blue() > 150 && c.red() < 80 && c.green() < 80;
      const bool red = c.red() > 150 && c.green() < 80 && c.blue() < 80;
      const bool green = c.green() > 150 && c.red() < 80 && c.blue() < 80;
      if (!blue && !red && !green) continue;
      ++pixels.Count;
      pixels.Box |= QRect(x, y, 1, 1);
    }
  }
  return pixels;
}

// Text that a control of the window cannot show whole: "" when every visible label, button
// and check box is at least as large as its text needs (its own size hint, or for a wrapped
// label the height its width needs) and lies inside its parent.
QString ClippedTexts(const QWidget& root) {
  QStringList clipped;
  for (const QWidget* widget : root.findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(&root) || widget->objectName().isEmpty()) continue;
    bool fits = true;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
      fits = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                               : label->width() >= label->sizeHint().width();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      if (button->text().isEmpty()) continue;
      // A push button's text needs its advance plus a little margin; a check or radio
      // button its size hint (indicator and text).
      fits = qobject_cast<const QPushButton*>(button) != nullptr
                 ? button->width() >= button->fontMetrics().horizontalAdvance(button->text()) + 4
                 : button->width() >= button->sizeHint().width();
    } else {
      continue;
    }
    const QWidget* parent = widget->parentWidget();
    // Inside a scrolling area the content may extend below the view: that is scrolled to.
    const bool inside = parent == nullptr || qobject_cast<const QScrollArea*>(parent) ||
                        parent->rect().contains(widget->geometry());
    if (!fits || !inside) {
      clipped << widget->objectName() +
                     QStringLiteral("(%1x%2)").arg(widget->width()).arg(widget->height());
    }
  }
  return clipped.join(' ');
}
}  // namespace

class TViewerTest : public QObject {
  Q_OBJECT

 private:
  // Declared before form_ because the window keeps a pointer to it: members are destroyed in
  // reverse order, so the recorder outlives the window.
  TRecorder recorder_;
  std::unique_ptr<TForm1> form_;
  QTemporaryDir startFolder_;

  // Loads both motions through the load buttons and the recorded dialog.
  void LoadPair(TForm1& form, TRecorder& recorder, const char* first, const char* second) {
    // Each click takes one entry from the front of the queue, so the first name goes to slot 0 and
    // the second to slot 1.
    recorder.Files = {Data(first), Data(second)};
    form.BitBtn1->click();
    form.BitBtn2->click();
  }

  // Shows a new window (its redraw timer stopped, the tests drawing themselves) and loads
  // 16_35 and 16_46 into it.
  void ShowWithPair(TForm1& form, TRecorder& recorder) {
    form.Timer1->stop();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.GLView));
    LoadPair(form, recorder, "16_35.bvh", "16_46.bvh");
  }

  // Shows a new window (its redraw timer stopped) covering the whole screen, as the
  // full-screen window does under a window manager.
  void ShowAtScreenSize(TForm1& form) {
    form.Timer1->stop();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.GLView));
    form.setGeometry(form.screen()->geometry());
    QTRY_COMPARE(form.size(), form.screen()->size());
    QTest::qWait(50);
  }

  // Presses "Compute" and waits until the worker has finished.
  void Compute() {
    recorder_.Messages.clear();
    form_->ProgressTexts.clear();
    QFile::remove(StreamFile("RC_Result.bvh"));
    QVERIFY(form_->Button12->isEnabled());
    form_->Button12->click();
    QVERIFY(form_->IsBusy());
    // The controls that change the inputs are disabled while it runs.
    QVERIFY(!form_->BitBtn1->isEnabled());
    QVERIFY(!form_->Button17->isEnabled());
    QVERIFY(!form_->Button12->isEnabled());
    QVERIFY(!form_->Button18->isEnabled());
    // The timeline and the speed, and "instant recording", wait too.
    QVERIFY(!form_->Panel2->isEnabled() && !form_->CheckBox6->isEnabled());
    QVERIFY(!form_->GroupBox9->isEnabled());
    QVERIFY(form_->Button3->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!form_->IsBusy(), 300000);
    QVERIFY(form_->BitBtn1->isEnabled());
    QVERIFY(form_->Panel2->isEnabled() && form_->CheckBox6->isEnabled());
  }

  // Runs "motionblend rc" on the pair with the options and compares its files with the
  // window's; the window's log is compared too when windowLog is given.
  // The tool's summary is kept in summary when given.
  void CompareWithTool(const QStringList& options, const QString& windowLog = QString(),
                       QByteArray* summary = nullptr) {
    QTemporaryDir out;
    QStringList arguments = {QStringLiteral("rc"), QString::fromStdString(Data("16_35.bvh")),
                             QString::fromStdString(Data("16_46.bvh")), QStringLiteral("-o"),
                             out.path()};
    arguments << options;
    QCOMPARE(RunTool(arguments, summary), 0);
    const QByteArray expected = ReadAll(out.path() + "/RC_Result.bvh");
    QVERIFY(!expected.isEmpty());
    QVERIFY(ReadAll(StreamFile("RC_Result.bvh")) == expected);
    QVERIFY(ReadAll(StreamFile("grid.bmp")) == ReadAll(out.path() + "/grid.bmp"));
    if (!windowLog.isEmpty()) QVERIFY(ReadAll(windowLog) == ReadAll(out.path() + "/subor.txt"));
  }

 private slots:
  void initTestCase() {
    QVERIFY(startFolder_.isValid());
    // The log is opened relative to the current folder when the window is constructed, so the
    // folder is changed and the old log planted before that. startUpState then expects a size of
    // 0, which shows that the old text was dropped.
    QDir::setCurrent(startFolder_.path());
    QFile old(startFolder_.filePath("subor.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("left over from an earlier run");
    old.close();
    form_ = std::make_unique<TForm1>(&recorder_);
    // With the refresh timer stopped, camera steps happen only when a test calls Timer1Timer, so
    // tests can count on an exact number of ticks.
    form_->Timer1->stop();
  }

  // Destroys the window while the recorder and the temporary folder with its log still exist.
  void cleanupTestCase() { form_.reset(); }

  void startUpState() {
    TForm1& form = *form_;
    QCOMPARE(form.windowTitle(), QStringLiteral("Form1"));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(form.windowState().testFlag(Qt::WindowFullScreen));
    QCOMPARE(QFileInfo(startFolder_.filePath("subor.txt")).size(), 0);
    QVERIFY(recorder_.Messages.empty());

    struct TControl {
      const char* Name;
      const char* Caption;
      const char* Group;
      bool Visible;
      bool Enabled;
    };
    const TControl controls[] = {
        {"GroupBox1", "Control Panel", "Panel1", true, true},
        {"BitBtn1", "L", "GroupBox1", true, true},
        {"RadioButton1", "first motion", "GroupBox1", true, false},
        {"BitBtn2", "L", "GroupBox1", true, true},
        {"RadioButton2", "second motion", "GroupBox1", true, false},
        {"BitBtn3", "", "GroupBox1", false, true},
        {"BitBtn4", "", "GroupBox1", false, true},
        {"BitBtn5", "", "GroupBox1", false, true},
        {"BitBtn6", "", "GroupBox1", false, true},
        {"Button1", "5 x PC", "GroupBox1", false, true},
        {"Button4", "Lin. Interp.", "GroupBox1", false, true},
        {"Button2", "Point Cloud", "GroupBox1", false, true},
        {"Button10", "CIDF", "GroupBox1", false, true},
        {"Button9", "Rotate", "GroupBox1", false, true},
        {"Button13", "Timewarp Curve", "GroupBox1", false, true},
        {"Button14", "Save resulting motion", "GroupBox1", false, true},
        {"Button16", "Interpolate motions (RC)", "GroupBox1", false, true},
        {"GroupBox5", "Timewarping", "GroupBox1", true, true},
        {"Button17", "Creation of pointclouds", "GroupBox5", true, true},
        {"Button12", "Compute", "GroupBox5", true, false},
        {"Label4", "frames count", "GroupBox5", false, true},
        {"Label5", "area threshold", "GroupBox5", true, true},
        {"Edit1", "200", "GroupBox5", false, true},
        {"Edit2", "35", "GroupBox5", true, true},
        {"CheckBox1", "optimal path", "GroupBox5", true, true},
        {"Button26", "Discreet", "GroupBox5", true, true},
        {"Label3", "Path type : discreet", "GroupBox5", true, true},
        {"Button25", "B-spline", "GroupBox5", true, false},
        {"GroupBox4", "Linear Interpolation", "GroupBox1", true, true},
        {"Button15", "Compute LI", "GroupBox4", true, true},
        {"GroupBox3", "Weight Panel", "Panel1", true, true},
        {"Label2", "", "GroupBox3", true, true},
        {"Button18", "10%", "GroupBox3", true, true},
        {"Button19", "30%", "GroupBox3", true, true},
        {"Button20", "50%", "GroupBox3", true, true},
        {"Button21", "70%", "GroupBox3", true, true},
        {"Button22", "90%", "GroupBox3", true, true},
        {"Button23", "1 --> 2 nepouzivam", "GroupBox3", false, true},
        {"Button24", "1 --> 2 (rev)", "GroupBox3", true, true},
        {"Label1", "", "Panel1", true, true},
        {"GroupBox2", "View", "Panel1", true, true},
        {"Button5", "Inside", "GroupBox2", true, true},
        {"Button8", "Outside", "GroupBox2", true, true},
        {"Button6", "Left", "GroupBox2", false, true},
        {"Button7", "Right", "GroupBox2", false, true},
        {"Button3", "Grid", "GroupBox2", true, true},
        {"CheckBox3", "grid picture", "GroupBox8", true, true},
        {"CheckBox5", "show blend", "GroupBox8", true, true},
        {"ComboBox2", "path", "GroupBox7", true, true},
        {"CheckBox4", "lock feet", "GroupBox7", true, true},
        {"CheckBox7", "slerp", "GroupBox7", true, true},
        {"CheckBox6", "instant recording", "GroupBox7", true, true},
        {"Label7", "", "GroupBox7", true, true},
        {"GroupBox6", "Files", "Panel3Content", true, true},
        {"Button27", "Import first…", "GroupBox6", true, true},
        {"Button28", "Import second…", "GroupBox6", true, true},
        {"GroupBox8", "View", "Panel3Content", true, true},
        {"Button29", "Frame all (f)", "GroupBox8", true, true},
        {"CheckBox8", "spread", "GroupBox8", true, true},
        {"Label6", "", "Panel1", true, true},
    };
    for (const TControl& control : controls) {
      const QString name = QString::fromLatin1(control.Name);
      QWidget* widget = form.findChild<QWidget*>(name);
      QVERIFY2(widget != nullptr, control.Name);
      QString caption;
      if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
      if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) caption = edit->text();
      if (auto* group = qobject_cast<QGroupBox*>(widget)) caption = group->title();
      if (auto* combo = qobject_cast<QComboBox*>(widget)) caption = combo->currentText();
      QCOMPARE(caption, QString::fromUtf8(control.Caption));
      QCOMPARE(widget->parentWidget()->objectName(), QString::fromLatin1(control.Group));
      QVERIFY2(widget->isHidden() == !control.Visible, control.Name);
      QVERIFY2(widget->isEnabled() == control.Enabled, control.Name);
    }
    QVERIFY(form.RadioButton1->isChecked());
    QVERIFY(form.Label6->font().bold());
    QCOMPARE(form.Label6->font().pixelSize(), 19);
    QCOMPARE(form.Panel1->width(), 188);
    QCOMPARE(form.Timer1->interval(), 20);
    QVERIFY(!form.Timer2->isActive());
    QVERIFY(!form.CheckBox1->isChecked());
    // The blend starts trusted: the root as a path, feet planted, rotations as rotations.
    QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("path"));
    QCOMPARE(form.ComboBox2->count(), 3);
    QVERIFY(form.CheckBox4->isChecked());
    QVERIFY(form.CheckBox7->isChecked());
    QVERIFY(form.CheckBox3->isChecked());
    // The check box lies between the edit fields and the path-type row.
    for (QWidget* other : form.GroupBox5->findChildren<QWidget*>()) {
      if (other != form.CheckBox1) {
        QVERIFY2(!other->geometry().intersects(form.CheckBox1->geometry()),
                 qPrintable(other->objectName()));
      }
    }

    // The additions live in the side panel, between the drawing area and Panel1, clear of
    // both; Panel1's own direct children do not overlap.
    QVERIFY(!form.Panel3->geometry().intersects(form.Panel1->geometry()));
    QVERIFY(!form.Panel3->geometry().intersects(form.findChild<QWidget*>("GLSurface")->geometry()));
    const QList<QWidget*> panelChildren =
        form.Panel1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* one : panelChildren) {
      for (QWidget* other : panelChildren) {
        if (one != other && !one->isHidden() && !other->isHidden()) {
          QVERIFY2(!other->geometry().intersects(one->geometry()),
                   qPrintable(one->objectName() + " " + other->objectName()));
        }
      }
    }

    QCOMPARE(Skeletons.size(), size_t{2});
    QVERIFY(!Skeletons[0] && !Skeletons[1]);
    QCOMPARE(MotionFileNames, std::vector<std::string>(2));
    QCOMPARE(ActiveMotion, 0);
    QVERIFY(Blending != nullptr);
    QVERIFY(!ResultSkeleton);
    QCOMPARE(CameraX, 0.0f);
    QCOMPARE(CameraZ, -126.0f);
    QCOMPARE(ViewYaw, 0.0f);
    QCOMPARE(ViewPitch, 0.0f);
    QCOMPARE(GridHeight, 0);
    QVERIFY(GridVisible && FreePlayback);
    QVERIFY(!MouseLookEnabled && !RecordingSecond && !InterpolatedView && !ShowJointPoints);
    QVERIFY(!ShowPointClouds && !CloudsAligned);
    QVERIFY(!MoveForward && !MoveBackward && !OrbitLeft && !OrbitRight);
    QCOMPARE(Settings.BlendWeight, 0.5);
    QVERIFY(!Settings.TranslationMode && !Settings.PathIsBSpline);

    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.GLView));
    form.Timer1Timer();
    QCOMPARE(form.windowTitle(), QStringLiteral("126;x:0;z:-126"));
    // The side panel's sections are laid out once shown: their controls do not overlap.
    for (QWidget* other : form.GroupBox8->findChildren<QWidget*>()) {
      if (other != form.CheckBox3 && !other->isHidden()) {
        QVERIFY2(!other->geometry().intersects(form.CheckBox3->geometry()),
                 qPrintable(other->objectName()));
      }
    }
    QVERIFY(form.GroupBox8->rect().contains(form.CheckBox3->geometry()));
  }

  void loadingKeepsTheSlotOnCancelAndOnBadFiles() {
    TForm1& form = *form_;
    recorder_.Messages.clear();
    // A cancelled dialog before any file: nothing happens, no error.
    recorder_.Files = {std::nullopt};
    form.BitBtn1->click();
    QVERIFY(!Skeletons[0]);
    QVERIFY(recorder_.Messages.empty());
    // A missing file: the reader's message, the slot stays empty.
    recorder_.Files = {DataDir.toStdString() + "/missing.bvh"};
    form.BitBtn1->click();
    QVERIFY(!Skeletons[0]);
    QVERIFY(!form.RadioButton1->isEnabled());
    QVERIFY(QString::fromStdString(recorder_.Last()).startsWith("Cannot open file"));

    recorder_.Messages.clear();
    LoadPair(form, recorder_, "16_35.bvh", "16_46.bvh");
    QCOMPARE(recorder_.Messages, (std::vector<std::string>{"Joints = 31", "Joints = 31"}));
    QVERIFY(Skeletons[0] && Skeletons[1]);
    QCOMPARE(int(Skeletons[0]->FrameCount), 163);
    QCOMPARE(int(Skeletons[1]->FrameCount), 137);
    QVERIFY(form.RadioButton1->isEnabled() && form.RadioButton2->isEnabled());
    QCOMPARE(MotionFileNames[0], Data("16_35.bvh"));
    // Loading makes the "stream" folder beside the program current.
    QCOMPARE(QDir::currentPath(),
             QDir(QCoreApplication::applicationDirPath() + "/stream").absolutePath());

    // Cancelling after a load keeps the loaded motion as it is.
    const TSkeleton* before = Skeletons[0].get();
    // Frame 5 serves as a marker: together with the unchanged pointer it shows that the cancelled
    // dialog neither replaced nor rewound the motion. It goes back to 0 below because
    // playbackSteps counts from frame 0.
    Skeletons[0]->CurrentFrame = 5;
    recorder_.Files = {std::nullopt};
    form.BitBtn1->click();
    QCOMPARE(Skeletons[0].get(), before);
    QCOMPARE(int(Skeletons[0]->CurrentFrame), 5);
    Skeletons[0]->CurrentFrame = 0;
  }

  void playbackSteps() {
    TForm1& form = *form_;
    form.Button4Click();
    QVERIFY(InterpolatedView);
    // The label shows the stepped number before it wraps. From frame 0 of 163 a step back shows -1
    // and lands on 162; the step forward from there shows 163 and lands on 0. Stepping also leaves
    // the interpolated view that Button4Click switched on.
    form.BitBtn6Click();
    QVERIFY(!InterpolatedView);
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = -1"));
    QCOMPARE(int(Skeletons[0]->CurrentFrame), 162);
    form.BitBtn5Click();
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = 163"));
    QCOMPARE(int(Skeletons[0]->CurrentFrame), 0);
    form.BitBtn3Click();
    QCOMPARE(form.Timer2->interval(), 8);
    QVERIFY(form.Timer2->isActive());
    form.BitBtn4Click();
    QVERIFY(!form.Timer2->isActive());
    Skeletons[0]->CurrentFrame = 0;
  }

  void recordingPassEndsAsSpecified() {
    TForm1& form = *form_;
    // Positions recorded without a window, for comparison.
    auto first = TSkeleton::CreateFromFile(Data("16_35.bvh"));
    auto second = TSkeleton::CreateFromFile(Data("16_46.bvh"));
    RecordFramePositions(*first, false);
    // The flag is true for the second motion. Its reference rows must match the window's in every
    // frame, including the last one, which is checked below to be all zeros.
    RecordFramePositions(*second, true);

    // Here both timers run in real time, so refresh ticks fall between the recording steps and
    // must not disturb the rows. Tests that merely need recorded positions use RecordByTicks
    // instead.
    form.Timer1->start();
    form.Button17->click();
    QVERIFY(!FreePlayback);
    QCOMPARE(ActiveMotion, 0);
    QVERIFY(form.Timer2->isActive());
    QTRY_VERIFY_WITH_TIMEOUT(FreePlayback, 120000);
    form.Timer1->stop();

    QVERIFY(!form.Timer2->isActive());
    QVERIFY(MouseLookEnabled);
    QCOMPARE(ActiveMotion, 1);
    QVERIFY(form.RadioButton2->isChecked());
    QVERIFY(form.Button12->isEnabled() && form.Button25->isEnabled());
    for (QPushButton* button : {form.BitBtn3, form.BitBtn4, form.BitBtn5, form.BitBtn6}) {
      QVERIFY(!button->isHidden());
    }
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = 136"));
    const auto& rows0 = Skeletons[0]->Animation->FramePositions;
    const auto& rows1 = Skeletons[1]->Animation->FramePositions;
    QCOMPARE(rows0.size(), size_t{163});
    QCOMPARE(rows1.size(), size_t{137});
    // A row holds x, y and z for each of the 31 joints, hence 93 values. The closing row of the
    // second motion stays zero, and the computation is compared with the command line on that
    // basis.
    QVERIFY(rows1.back() == std::vector<double>(93, 0.0));
    for (size_t f = 0; f < rows0.size(); ++f) {
      // Compared for exact equality, without a tolerance: playing in the window has to give the
      // very same doubles as the pass without a window. The frame number is printed on failure.
      QVERIFY2(rows0[f] == first->Animation->FramePositions[f], qPrintable(QString::number(f)));
    }
    for (size_t f = 0; f < rows1.size(); ++f) {
      QVERIFY2(rows1[f] == second->Animation->FramePositions[f], qPrintable(QString::number(f)));
    }
  }

  void computeMatchesTheCommandLine() {
    TForm1& form = *form_;
    Compute();
    const std::vector<std::string> progress = {"Computing 0%",  "Computing 20%", "Computing 40%",
                                               "Computing 50%", "Computing 80%", "Computing 100%"};
    QCOMPARE(form.ProgressTexts, progress);
    QVERIFY(form.Label6->isHidden());
    QVERIFY(!recorder_.Messages.empty());
    QCOMPARE(recorder_.Messages.front(), std::string("Joints = 31"));
    QVERIFY(QString::fromStdString(recorder_.Last()).startsWith(QStringLiteral("Elapsed time : ")));
    QVERIFY(QString::fromStdString(recorder_.Last())
                .endsWith(QStringLiteral(" and the name of the blended motion is RC_Result")));
    QVERIFY(!form.Image1->isHidden());
    // A picture that fits is shown at one pixel per cell; "grid picture" hides and shows it.
    QCOMPARE(form.Image1->pixmap().size(), QSize(GridPicture.Width, GridPicture.Height));
    // In a column of its own: clear of the view and of the panels.
    QVERIFY(!form.Image1->geometry().intersects(form.findChild<QWidget*>("GLSurface")->geometry()));
    QVERIFY(!form.Image1->geometry().intersects(form.Panel3->geometry()));
    form.CheckBox3->click();
    QVERIFY(form.Image1->isHidden());
    form.CheckBox3->click();
    QVERIFY(!form.Image1->isHidden());
    const QString log = startFolder_.filePath("subor.txt");
    CompareWithTool({"--search", "depth-first"}, log);
    const qint64 oneGrid = QFileInfo(log).size();
    QVERIFY(oneGrid > 0);

    // B-spline path type.
    form.Button25->click();
    QCOMPARE(form.Label3->text(), QStringLiteral("Path type : B-spline"));
    QVERIFY(!form.Edit1->isHidden() && !form.Label4->isHidden());
    Compute();
    QCOMPARE(form.ProgressTexts, progress);
    CompareWithTool({"--search", "depth-first", "--path", "bspline", "--frames", "200"});
    // A second "Compute" appends the same grid's values to the log.
    QCOMPARE(QFileInfo(log).size(), 2 * oneGrid);
    form.Button26->click();
    QCOMPARE(form.Label3->text(), QStringLiteral("Path type : discreet"));
    QVERIFY(form.Edit1->isHidden());

    // The cheapest-path search.
    Settings.BlendWeight = 0.5;
    form.CheckBox1->setChecked(true);
    Compute();
    CompareWithTool({"--search", "optimal"});
    form.CheckBox1->setChecked(false);

    // The first motion's path, with the quality figures of the result and its sources: the
    // same as the command line's summary line.
    form.ComboBox2->setCurrentIndex(2);
    QCOMPARE(form.ComboBox2->currentText(), QStringLiteral("first"));
    Compute();
    QByteArray summary;
    CompareWithTool({"--search", "depth-first", "--root", "first"}, QString(), &summary);
    const QString line = form.Label7->toolTip();
    QVERIFY(line.startsWith(QStringLiteral("quality: foot skate ")));
    QVERIFY2(QString::fromUtf8(summary).contains(line + "\n"), qPrintable(summary));
    QVERIFY(form.Label7->text().startsWith(QStringLiteral("skate ")));

    // The original method's blend: the stored root, angle by angle, no foot cleanup.
    form.ComboBox2->setCurrentIndex(1);
    form.CheckBox4->setChecked(false);
    form.CheckBox7->setChecked(false);
    Compute();
    CompareWithTool(
        {"--search", "depth-first", "--rotations", "channels", "--root", "stored", "--feet", "off"});
    form.ComboBox2->setCurrentIndex(0);
    form.CheckBox4->setChecked(true);
    form.CheckBox7->setChecked(true);
  }

  void hiddenCommands() {
    TForm1& form = *form_;
    recorder_.Messages.clear();
    // After "Compute" the engine holds the last pair's clouds and alignment.
    form.RunHandler([&] { form.Button10Click(); });
    QVERIFY(QString::fromStdString(recorder_.Last()).startsWith("Vzdialenost frejmov je "));
    form.RunHandler([&] { form.Button9Click(); });
    QVERIFY(QString::fromStdString(recorder_.Last()).startsWith("x0 : "));
    QVERIFY(CloudsAligned);
    // "5 x PC" refuses a window outside the recorded frames and builds one inside them.
    ActiveMotion = 0;
    Skeletons[0]->CurrentFrame = 1;
    // Earlier slots decide the starting value, so the test checks for a change instead of a fixed
    // state: at frame 1 the request is refused and the flag stays, at frame 10 it is accepted and
    // the flag flips.
    const bool shown = ShowPointClouds;
    form.RunHandler([&] { form.Button1Click(); });
    QCOMPARE(ShowPointClouds, shown);
    Skeletons[0]->CurrentFrame = 10;
    form.RunHandler([&] { form.Button1Click(); });
    QCOMPARE(ShowPointClouds, !shown);
    QCOMPARE(int(Blending->Clouds[0]->CenterFrame), 10);
    form.RunHandler([&] { form.Button2Click(); });
    QVERIFY(ShowJointPoints);
    // Draws once while ShowJointPoints is on, so that the drawing of the points is run as well;
    // the picture itself is not checked here.
    form.DrawScene();
    form.RunHandler([&] { form.Button2Click(); });
    ShowPointClouds = false;
    Skeletons[0]->CurrentFrame = 0;
    // "Timewarp Curve" on the grid of the last "Compute".
    recorder_.Messages.clear();
    form.RunHandler([&] { form.Button13Click(); });
    // The curve is computed by the worker, so its message arrives only after the handler has
    // returned.
    QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 120000);
    QVERIFY(QString::fromStdString(recorder_.Last()).startsWith("Timewarping trval : "));
    // "Save resulting motion" writes the selected slot's motion.
    QFile::remove(StreamFile("Result.bvh"));
    form.RunHandler([&] { form.Button14Click(); });
    QVERIFY(QFile::exists(StreamFile("Result.bvh")));
    form.RunHandler([&] { form.Button16Click(); });
    // Searched for in the whole list, so the test does not depend on whether further boxes follow
    // it.
    QVERIFY(std::find(recorder_.Messages.begin(), recorder_.Messages.end(), "Hotovo2") !=
            recorder_.Messages.end());
  }

  void capturedPositionsEqualTheModelViewMatrix() {
    TForm1& form = *form_;
    TMatrixRecordingPainter painter;
    TPosePainter* previous = form.PosePainter;
    // The replacement painter is a local variable, so the previous one must be put back before
    // this function ends; otherwise the window would keep a pointer to a destroyed object.
    form.PosePainter = &painter;
    // A shifted and turned camera makes the check meaningful: a walk that left the camera out of
    // its positions would differ from OpenGL's matrix.
    CameraX = 5;
    ViewYaw = 30;
    ViewPitch = 10;
    // Drawing and glGetDoublev need a current OpenGL context, and outside the window's own drawing
    // the test has to provide it.
    QVERIFY(form.GLView->MakeCurrent());
    form.DrawScene();
    form.PosePainter = static_cast<TGLPosePainter*>(previous);
    CameraX = 0;
    ViewYaw = ViewPitch = 0;
    // Every captured joint equals the translation column of the matrix at one of the
    // spheres, in walk order: slot 0 first, then slot 1.
    size_t sphere = 0;
    for (const auto& skeleton : Skeletons) {
      const auto& p = skeleton->Positions;
      QCOMPARE(p.size(), size_t{93});
      for (size_t k = 0; k < p.size(); k += 3) {
        bool found = false;
        // The index is not reset between joints. After a match the loop still advances it once, so
        // a sphere serves at most one joint and the matches must follow the walk order. Spheres
        // that belong to no captured joint are skipped.
        for (; sphere < painter.Matrices.size() && !found; ++sphere) {
          const auto& m = painter.Matrices[sphere];
          // Captured depth leaves out the skeleton's DepthOffset, so it is subtracted from the
          // matrix's z first. The tolerance of 0.001 allows for OpenGL keeping its matrices in
          // lower precision than the walk's doubles.
          found = std::abs(m[12] - p[k]) < 1e-3 && std::abs(m[13] - p[k + 1]) < 1e-3 &&
                  std::abs(m[14] - skeleton->DepthOffset - p[k + 2]) < 1e-3;
        }
        QVERIFY2(found, qPrintable(QString("joint %1").arg(k / 3)));
      }
    }
  }

  void screenshotShowsTheDesignColours() {
    TForm1& form = *form_;
    ActiveMotion = 0;
    form.RadioButton1->setChecked(true);
    Skeletons[0]->CurrentFrame = 40;
    Skeletons[1]->CurrentFrame = 100;
    // Closer than the start-up depth, so that the picture shows the skeletons large.
    CameraZ = -70;
    form.Timer1Timer();
    QTest::qWait(100);
    form.Timer1Timer();
    QWidget* surface = form.findChild<QWidget*>("GLSurface");
    const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
    QVERIFY(shot.save(QStringLiteral(MOTIONBLEND_SCREENSHOT)));
    const QRect area = surface->geometry().intersected(shot.rect());
    int blue = 0, red = 0, yellow = 0, white = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (form.Image1->isVisible() && form.Image1->geometry().contains(x, y)) continue;
        const QColor c = shot.pixelColor(x, y);
        if (c.blue() > 180 && c.red() < 60 && c.green() < 60) ++blue;
        if (c.red() > 180 && c.green() < 60 && c.blue() < 60) ++red;
        if (c.red() > 180 && c.green() > 180 && c.blue() < 60) ++yellow;
        if (c.red() > 230 && c.green() > 230 && c.blue() > 230) ++white;
      }
    }
    QVERIFY2(blue > 20, qPrintable(QString::number(blue)));
    QVERIFY2(red > 20, qPrintable(QString::number(red)));
    QVERIFY2(yellow > 5, qPrintable(QString::number(yellow)));
    QVERIFY2(white > 100, qPrintable(QString::number(white)));

    // The selected slot is the blue one: slot 0 alone, selected and then not.
    std::unique_ptr<TSkeleton> second = std::move(Skeletons[1]);
    const auto countColours = [&] {
      form.Timer1Timer();
      const QImage image = form.screen()->grabWindow(form.winId()).toImage();
      std::pair<int, int> counts{0, 0};  // blue, red
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          if (form.Image1->isVisible() && form.Image1->geometry().contains(x, y)) continue;
          const QColor c = image.pixelColor(x, y);
          if (c.blue() > 180 && c.red() < 60 && c.green() < 60) ++counts.first;
          if (c.red() > 180 && c.green() < 60 && c.blue() < 60) ++counts.second;
        }
      }
      return counts;
    };
    const auto [blueSelected, redSelected] = countColours();
    QVERIFY2(blueSelected > 20 && redSelected == 0,
             qPrintable(QString("%1 %2").arg(blueSelected).arg(redSelected)));
    ActiveMotion = 1;
    const auto [blueOther, redOther] = countColours();
    QVERIFY2(blueOther == 0 && redOther > 20,
             qPrintable(QString("%1 %2").arg(blueOther).arg(redOther)));
    ActiveMotion = 0;
    Skeletons[1] = std::move(second);
    CameraZ = -126;
  }

  void rotatePointAndProjection() {
    const struct {
      double X, Z, Angle, ExpectedX, ExpectedZ;
    } cases[] = {{0, -126, 1.5, 3.29830, -125.95682},
                 {0, 0, 37, 0, 0},
                 {10, 0, 90, 0, 10},
                 {0, 5, 90, -5, 0}};
    for (const auto& row : cases) {
      const auto [x, z] = RotatePoint(row.X, row.Z, row.Angle);
      QVERIFY(std::abs(x - row.ExpectedX) < 1e-5);
      QVERIFY(std::abs(z - row.ExpectedZ) < 1e-5);
    }
    // The fixed 4:3 frustum (-0.2, 0.2, -0.15, 0.15, 0.3, 1024), whatever the window's shape,
    // while nothing is framed; the framing follows it in the projection, never in the
    // model-view matrix.
    const TViewFraming framed = Framing;
    Framing = TViewFraming();
    form_->DrawScene();
    QVERIFY(form_->GLView->MakeCurrent());
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    QVERIFY(std::abs(projection[0] - 1.5) < 1e-6);
    QVERIFY(std::abs(projection[5] - 2.0) < 1e-6);
    Framing = framed;
    QVERIFY(Framing.Active);
    form_->DrawScene();
    QVERIFY(form_->GLView->MakeCurrent());
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    Eigen::Matrix4d frustum = Eigen::Matrix4d::Zero();
    frustum(0, 0) = 1.5;
    frustum(1, 1) = 2.0;
    frustum(2, 2) = -(1024 + 0.3) / (1024 - 0.3);
    frustum(2, 3) = -2 * 1024 * 0.3 / (1024 - 0.3);
    frustum(3, 2) = -1;
    const Eigen::Matrix4d expected = frustum * Framing.Matrix();
    for (int i = 0; i < 16; ++i) {
      QVERIFY(std::abs(projection[i] - expected(i % 4, i / 4)) <
              1e-6 * (1 + std::abs(expected(i % 4, i / 4))));
    }
    double modelView[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
    const Eigen::Matrix4d camera = CameraMatrix(CameraX, CameraZ, ViewYaw, ViewPitch);
    for (int i = 0; i < 16; ++i) QVERIFY(std::abs(modelView[i] - camera(i % 4, i / 4)) < 1e-5);
  }

  void cameraKeysAndCaption() {
    TForm1& form = *form_;
    QWindow* surface = form.GLView;
    CameraX = 0;
    CameraZ = -126;
    ViewYaw = 0;
    QTest::keyPress(surface, Qt::Key_Left);
    QVERIFY(OrbitLeft);
    form.Timer1Timer();
    QTest::keyRelease(surface, Qt::Key_Left);
    QVERIFY(!OrbitLeft);
    QCOMPARE(ViewYaw, 1.5f);
    QVERIFY(std::abs(CameraX - 3.29830f) < 1e-4);
    QVERIFY(std::abs(CameraZ + 125.87048f) < 1e-4);
    QVERIFY2(
        form.windowTitle().startsWith("125.913690058499;x:3.29829549789429;z:-125.870483398438"),
        qPrintable(form.windowTitle()));

    CameraX = 0;
    CameraZ = -126;
    ViewYaw = 0;
    QTest::keyPress(surface, Qt::Key_Up);
    for (int tick = 0; tick < 63; ++tick) form.Timer1Timer();
    QTest::keyRelease(surface, Qt::Key_Up);
    QCOMPARE(CameraZ, 0.0f);
    QCOMPARE(form.windowTitle(), QStringLiteral("0;x:0;z:0"));
    QTest::keyPress(surface, Qt::Key_Down);
    for (int tick = 0; tick < 63; ++tick) form.Timer1Timer();
    QTest::keyRelease(surface, Qt::Key_Down);
    QCOMPARE(CameraZ, -126.0f);

    // Keys typed into an edit field stay in it: no camera move, no grid step, no close.
    form.Edit2->setFocus();
    QTest::keyPress(form.Edit2, Qt::Key_Up);
    QVERIFY(!MoveForward);
    QTest::keyRelease(form.Edit2, Qt::Key_Up);
    QTest::keyPress(form.Edit2, Qt::Key_Down);
    QVERIFY(!MoveBackward);
    QTest::keyRelease(form.Edit2, Qt::Key_Down);
    QTest::keyClick(form.Edit2, 'u');
    QCOMPARE(GridHeight, 0);
    QCOMPARE(form.Edit2->text(), QStringLiteral("35u"));
    QTest::keyClick(form.Edit2, Qt::Key_Escape);
    QVERIFY(form.isVisible());
    form.Edit2->setText(QStringLiteral("35"));
    form.Edit2->clearFocus();

    for (int i = 0; i < 5; ++i) QTest::keyClick(surface, 'u');
    QCOMPARE(GridHeight, 5);
    QTest::keyClick(surface, 'U');
    QCOMPARE(GridHeight, 5);
    QTest::keyClick(surface, 'd');
    QCOMPARE(GridHeight, 4);
    GridHeight = 0;

    // Mouse look: a plain left drag replaces the angles; Shift or the right button do not.
    QVERIFY(MouseLookEnabled);
    form.FormMouseDown(100, 100);
    form.FormMouseMove(Qt::LeftButton, Qt::NoModifier, 90, 95);
    QCOMPARE(ViewYaw, 10.0f);
    QCOMPARE(ViewPitch, 5.0f);
    form.FormMouseMove(Qt::LeftButton, Qt::ShiftModifier, 50, 50);
    form.FormMouseMove(Qt::RightButton, Qt::NoModifier, 50, 50);
    QCOMPARE(ViewYaw, 10.0f);
    ViewYaw = ViewPitch = 0;

    // The view buttons act while held.
    QTest::mousePress(form.Button5, Qt::LeftButton);
    QVERIFY(MoveForward);
    QTest::mouseRelease(form.Button5, Qt::LeftButton);
    QVERIFY(!MoveForward);
    form.Button3->click();
    QVERIFY(!GridVisible);
    form.Button3->click();
    QVERIFY(GridVisible);
  }

  void weightButtonsAndLinearBlend() {
    TForm1& form = *form_;
    const struct {
      QPushButton* Button;
      double Weight;
      const char* Label;
    } weights[] = {{form.Button18, 0.9, "Actual weights : 10%"},
                   {form.Button19, 0.7, "Actual weights : 30%"},
                   {form.Button20, 0.5, "Actual weights : 50%"},
                   {form.Button21, 0.3, "Actual weights : 70%"},
                   {form.Button22, 0.1, "Actual weights : 90%"}};
    for (const auto& row : weights) {
      form.Button24->click();
      row.Button->click();
      QCOMPARE(Settings.BlendWeight, row.Weight);
      QVERIFY(!Settings.TranslationMode);
      QVERIFY(Settings.TranslationReversed);
      QCOMPARE(form.Label2->text(), QString::fromLatin1(row.Label));
    }
    form.RunHandler([&] { form.Button23Click(); });
    QVERIFY(Settings.TranslationMode && Settings.TranslationDirect &&
            !Settings.TranslationReversed);
    QCOMPARE(form.Label2->text(), QStringLiteral("Actual weights : translation 1 --> 2"));

    // The first motion is the shorter one here, so the window's roles and the command
    // line's first-motion share coincide: "30%" is 30 % of the first motion.
    LoadPair(form, recorder_, "16_46.bvh", "16_35.bvh");
    form.Button19->click();
    recorder_.Messages.clear();
    QFile::remove(StreamFile("LI_Result.bvh"));
    form.Button15->click();
    QCOMPARE(recorder_.Messages.front(), std::string("Joints = 31"));
    QVERIFY(QString::fromStdString(recorder_.Last())
                .endsWith(QStringLiteral(" and the name of the blended motion is LI_Result")));
    QTemporaryDir out;
    QCOMPARE(
        RunTool({"li", QString::fromStdString(Data("16_46.bvh")),
                 QString::fromStdString(Data("16_35.bvh")), "--weight", "30", "-o", out.path()}),
        0);
    QVERIFY(ReadAll(StreamFile("LI_Result.bvh")) == ReadAll(out.path() + "/LI_Result.bvh"));
    QVERIFY(MouseLookEnabled && FreePlayback);
    QVERIFY(!form.Label7->text().contains(QStringLiteral("warning")));

    // The original method's blend skates more than its sources here: the quality line says
    // so in red and names the window's options that help.
    form.CheckBox4->setChecked(false);
    form.CheckBox7->setChecked(false);
    form.Button15->click();
    QVERIFY2(form.Label7->text().contains(QStringLiteral("warning: foot skate ")),
             qPrintable(form.Label7->text()));
    QVERIFY2(form.Label7->text().contains(QStringLiteral("lock feet")),
             qPrintable(form.Label7->text()));
    QVERIFY(form.Label7->styleSheet().contains(QStringLiteral("color")));
    form.CheckBox4->setChecked(true);
    form.CheckBox7->setChecked(true);
    form.Button15->click();
    QVERIFY(!form.Label7->text().contains(QStringLiteral("warning")));
    QVERIFY(form.Label7->styleSheet().isEmpty());
  }

  void exportWritesTheBlendAndTheSelectedMotionAsTheCommandLineDoes() {
    TForm1& form = *form_;
    QTemporaryDir out;
    const auto file = [&](const char* name) { return out.filePath(name).toStdString(); };
    const auto exportWith = [&](QPushButton* button, std::optional<std::string> name) {
      recorder_.Messages.clear();
      recorder_.Suggested.clear();
      recorder_.Saves = {std::move(name)};
      button->click();
    };

    // Before any blend there is nothing to export: a box, and no dialog.
    ResultSkeleton.reset();
    exportWith(form.Button30, file("none.glb"));
    QCOMPARE(recorder_.Last(), std::string("There is no blend to export yet: run \"Compute\" or "
                                           "\"Compute LI\" first"));
    QVERIFY(recorder_.Suggested.empty());

    // The blend of "Compute LI" as "li --format glb" writes it beside its BVH result.
    LoadPair(form, recorder_, "16_46.bvh", "16_35.bvh");
    form.Button20->click();
    form.Button15->click();
    QTemporaryDir tool;
    QCOMPARE(RunTool({"li", QString::fromStdString(Data("16_46.bvh")),
                      QString::fromStdString(Data("16_35.bvh")), "--weight", "50", "-o",
                      tool.path(), "--format", "glb"}),
             0);
    exportWith(form.Button30, file("blend.glb"));
    QVERIFY2(recorder_.Messages.empty(), recorder_.Last().c_str());
    QVERIFY(
        QString::fromStdString(recorder_.Suggested.at(0)).endsWith(QStringLiteral("/blend.glb")));
    const QByteArray blend = ReadAll(out.filePath("blend.glb"));
    QVERIFY(blend.startsWith("glTF"));
    QVERIFY(blend == ReadAll(tool.path() + "/LI_Result.glb"));
    QCOMPARE(form.Label15->text(), QStringLiteral("Wrote blend.glb"));

    // The selected motion at the inches scale, as "export --scale 0.0254", in the text form.
    form.RadioButton1->click();
    form.ComboBox3->setCurrentIndex(2);
    exportWith(form.Button31, file("first.gltf"));
    QVERIFY2(recorder_.Messages.empty(), recorder_.Last().c_str());
    QVERIFY(
        QString::fromStdString(recorder_.Suggested.at(0)).endsWith(QStringLiteral("/16_46.glb")));
    QCOMPARE(RunTool({"export", QString::fromStdString(Data("16_46.bvh")),
                      tool.filePath("first.gltf"), "--scale", "0.0254"}),
             0);
    const QByteArray first = ReadAll(out.filePath("first.gltf"));
    QVERIFY(first.startsWith("{"));
    QVERIFY(first == ReadAll(tool.filePath("first.gltf")));
    form.ComboBox3->setCurrentIndex(0);

    // A cancelled dialog writes nothing and says nothing; a name that is not glTF's and a
    // folder that does not exist are boxes that name the file, and nothing is written.
    exportWith(form.Button30, std::nullopt);
    QVERIFY(recorder_.Messages.empty());
    QCOMPARE(form.Label15->text(), QStringLiteral("Wrote first.gltf"));
    const struct {
      const char* Name;
      const char* Message;
    } refused[] = {
        {"blend.txt", "The file's name must end in .glb or .gltf, not '"},
        {"missing/blend.glb", "Cannot create file"},
    };
    for (const auto& row : refused) {
      exportWith(form.Button30, file(row.Name));
      QVERIFY2(QString::fromStdString(recorder_.Last()).contains(QString::fromLatin1(row.Message)),
               recorder_.Last().c_str());
      QVERIFY2(QString::fromStdString(recorder_.Last()).contains(QString::fromLatin1(row.Name)),
               recorder_.Last().c_str());
      QVERIFY(!QFile::exists(out.filePath(row.Name)));
    }
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 2);
  }

  void failureMessages() {
    TRecorder recorder;
    TForm1 form(&recorder);
    form.Timer1->stop();
    const std::string oneJoint = WriteOneJointMotion(startFolder_, "one_joint.bvh", 6);
    struct TCase {
      const char* What;
      std::function<void()> Action;
      std::string Message;
    };
    const TCase cases[] = {
        {"compute without motions", [&] { form.Button12Click(); },
         "Firstly, both motions must be loaded"},
        {"recording without motions", [&] { form.Button17Click(); },
         "Firstly, you must load both animations"},
        {"linear blend without motions", [&] { form.Button15Click(); },
         "Firstly, you must load both animations"},
        {"timewarp curve without a grid", [&] { form.Button13Click(); },
         "There is no distance grid yet: run Compute first"},
        {"load both",
         [&] {
           recorder.Files = {Data("16_35.bvh"), oneJoint};
           form.BitBtn1Click();
           form.BitBtn2Click();
         },
         "Joints = 1"},
        {"recording different skeletons", [&] { form.Button17Click(); },
         "Load another motions, these are not similar"},
        {"compute different skeletons", [&] { form.Button12Click(); },
         "Different number of joints in skeletons, load another please."},
        {"load a matching second motion",
         [&] {
           recorder.Files = {Data("16_46.bvh")};
           form.BitBtn2Click();
         },
         "Joints = 31"},
        {"compute before the recording pass", [&] { form.Button12Click(); }, NotRecordedMessage},
        {"rotate without clouds", [&] { form.Button9Click(); },
         "Rotate needs the point clouds of both motions"},
    };
    for (const TCase& row : cases) {
      recorder.Messages.clear();
      form.RunHandler(row.Action);
      QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 60000);
      QVERIFY2(recorder.Last() == row.Message, row.What);
    }
    QVERIFY(!ResultSkeleton || ResultSkeleton->Animation->SourceName == "resulting motion");

    // Motions that have no path at this threshold: the message, and the program goes on
    // with its motions loaded.
    RecordByTicks(form);
    QVERIFY(form.Button12->isEnabled());
    const std::vector<std::pair<QString, std::string>> thresholds = {
        {"0", NoPathMessage}, {"abc", "'abc' is not a valid integer value"}};
    for (const auto& [threshold, message] : thresholds) {
      form.Edit2->setText(threshold);
      recorder.Messages.clear();
      form.Button12->click();
      QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 120000);
      QCOMPARE(recorder.Last(), message);
      QVERIFY(Skeletons[0] && Skeletons[1]);
      QVERIFY(form.Button12->isEnabled());
      // The progress label is emptied when the command ends, however it ended.
      QCOMPARE(form.Label6->text(), QString());
    }
  }

  // Closing the window during "Compute" returns within a second (a generous bound that only
  // a hang would break) and leaves every output as it was: no result, the previous grid
  // picture, the log at its length.
  void closingDuringComputeStopsItAndWritesNothing() {
    struct TCase {
      const char* What;
      const char* First;
      const char* Second;
      const char* Threshold;
      const char* Stage;  // close once this progress text shows (null: at the box)
      int WaitMs;
    };
    const TCase cases[] = {
        {"the grid", "131_01.bvh", "131_02.bvh", "70", "Computing 0%", 0},
        {"the search", "131_01.bvh", "131_02.bvh", "70", "Computing 50%", 1500},
        {"the box of the template's load, in the blend", "16_35.bvh", "16_46.bvh", "35", nullptr,
         0},
    };
    for (const TCase& row : cases) {
      TRecorder recorder;
      auto form = std::make_unique<TForm1>(&recorder);
      form->Timer1->stop();
      LoadPair(*form, recorder, row.First, row.Second);
      RecordByTicks(*form);
      form->Edit2->setText(QString::fromLatin1(row.Threshold));
      QFile::remove(StreamFile("RC_Result.bvh"));
      {
        QFile picture(StreamFile("grid.bmp"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write("the previous picture");
      }
      const QString log = QDir::current().absoluteFilePath("subor.txt");
      const qint64 logSize = QFileInfo(log).size();
      QElapsedTimer clock;
      qint64 closeTook = -1;
      const auto closeNow = [&] {
        clock.start();
        form->close();
        closeTook = clock.elapsed();
      };
      if (row.Stage == nullptr) {
        recorder.WhileOpen = [&](const std::string& text) {
          if (text == "Joints = 31" && form->IsBusy()) closeNow();
        };
      }
      form->Button12->click();
      if (row.Stage != nullptr) {
        const std::string stage = row.Stage;
        const auto& texts = form->ProgressTexts;
        QTRY_VERIFY_WITH_TIMEOUT(std::find(texts.begin(), texts.end(), stage) != texts.end(),
                                 300000);
        QTest::qWait(row.WaitMs);
        QVERIFY2(form->IsBusy(), row.What);
        if (stage == "Computing 50%") {
          // The label shows the search's running time.
          QVERIFY(form->Label6->text().startsWith("Computing 50%\n0:00:0"));
        }
        closeNow();
      } else {
        QTRY_VERIFY_WITH_TIMEOUT(closeTook >= 0, 300000);
      }
      QVERIFY2(closeTook >= 0 && closeTook < 1000, row.What);
      QVERIFY2(!form->IsBusy(), row.What);
      recorder.WhileOpen = nullptr;
      form.reset();
      QTest::qWait(100);
      QVERIFY2(!QFile::exists(StreamFile("RC_Result.bvh")), row.What);
      QVERIFY2(ReadAll(StreamFile("grid.bmp")) == "the previous picture", row.What);
      QVERIFY2(QFileInfo(log).size() == logSize, row.What);
    }
  }

  void aLargeGridPictureFitsTheDrawingArea() {
    TForm1& form = *form_;
    const TRgbImage saved = GridPicture;
    GridPicture.Resize(3000, 2000);
    form.ShowGridPicture();
    const QRect picture = form.Image1->geometry();
    const QRect area(0, 0, form.Panel3->x(), form.height() - form.Panel2->height());
    QVERIFY(area.contains(picture));
    QVERIFY(!picture.intersects(form.Panel1->geometry()));
    QVERIFY(!picture.intersects(form.findChild<QWidget*>("GLSurface")->geometry()));
    // Scaled down keeping the aspect, in its band above the view: one of its sides meets the
    // band's edge (the right, or the cell line's top above the view).
    QVERIFY(picture.width() < 3000);
    QVERIFY(std::abs(double(picture.width()) / picture.height() - 1.5) < 0.01);
    const int viewTop = form.findChild<QWidget*>("GLSurface")->geometry().top();
    QVERIFY(picture.bottom() < viewTop);
    QVERIFY(area.right() - picture.right() <= 4 || viewTop - picture.bottom() <= 1 + 16);
    GridPicture = saved;
    form.ShowGridPicture();
  }

  void framelessAndLongMotions() {
    TRecorder recorder;
    TForm1 form(&recorder);
    form.Timer1->stop();
    const std::string empty = WriteOneJointMotion(startFolder_, "no_frames.bvh", 0);
    const std::string six = WriteOneJointMotion(startFolder_, "six_frames.bvh", 6);
    const std::string longMotion = WriteOneJointMotion(startFolder_, "long.bvh", 40000);
    // A motion without frames is refused with its message; the slot keeps what it held.
    recorder.Files = {six, empty, empty};
    form.BitBtn1->click();
    const TSkeleton* first = Skeletons[0].get();
    form.BitBtn1->click();
    form.BitBtn2->click();
    QCOMPARE(recorder.Last(), EmptyMotionMessage(empty));
    QCOMPARE(Skeletons[0].get(), first);
    QCOMPARE(MotionFileNames[0], six);
    QVERIFY(!Skeletons[1]);
    QVERIFY(!form.RadioButton2->isEnabled());

    // 40,000 frames: the frame counters pass 32,767 without wrapping, and a pass ends.
    recorder.Files = {longMotion, longMotion};
    form.BitBtn1->click();
    form.BitBtn2->click();
    QCOMPARE(int(Skeletons[0]->FrameCount), 40000);
    form.BitBtn6Click();
    QCOMPARE(Skeletons[0]->CurrentFrame, 39999);
    form.BitBtn5Click();
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = 40000"));
    QCOMPARE(Skeletons[0]->CurrentFrame, 0);
    RecordByTicks(form);
    QVERIFY(FreePlayback);
    QVERIFY(form.Button12->isEnabled());
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = 39999"));
    QVERIFY(Skeletons[0]->Animation->IsRecorded(3) && Skeletons[1]->Animation->IsRecorded(3));
    QVERIFY(!Skeletons[1]->Animation->IsRowStored(39999, 3));
  }

  void aFailingTickShowsOneBoxAndStopsItsTimer() {
    TRecorder recorder;
    TForm1 form(&recorder);
    const std::string six = WriteOneJointMotion(startFolder_, "six_frames.bvh", 6);
    // A motion whose frames are missing fails every drawing (it cannot be loaded, so it is
    // put into the slot directly).
    const auto broken = [] { return TSkeleton::CreateFromText(OneJointText(0), "broken"); };
    Skeletons[0] = broken();
    QVERIFY(form.Timer1->isActive());
    QTest::qWait(200);
    QCOMPARE(recorder.Messages, std::vector<std::string>{"List index out of bounds (0)"});
    QVERIFY(!form.Timer1->isActive());
    // A load starts the redraw again.
    recorder.Files = {six};
    form.BitBtn1->click();
    QVERIFY(form.Timer1->isActive());
    form.Timer1->stop();

    // The step timer: a recording pass whose drawing fails ends after one box.
    recorder.Files = {six};
    form.BitBtn2->click();
    Skeletons[0] = broken();
    recorder.Messages.clear();
    form.Button17->click();
    QVERIFY(form.Timer2->isActive());
    QTest::qWait(200);
    QCOMPARE(recorder.Messages, std::vector<std::string>{"List index out of bounds (0)"});
    QVERIFY(!form.Timer2->isActive());
    QVERIFY(FreePlayback);
  }

  // An installed viewer started where it may not write: the log and the results go to the
  // per-user data folder; when that cannot be written either, the box names the file.
  void foldersThatCannotBeWrittenGiveWayToTheUserFolder() {
    QTemporaryDir dataHome;
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const QString back = QDir::currentPath();
    struct TCase {
      QString DataHome;
      bool LogInUserFolder;
    };
    const TCase cases[] = {{dataHome.path(), true},
                           {QStringLiteral("/proc/no-such-folder"), false}};
    for (const TCase& row : cases) {
      qputenv("XDG_DATA_HOME", row.DataHome.toLocal8Bit());
      QVERIFY(QDir::setCurrent(QStringLiteral("/proc")));
      TRecorder recorder;
      {
        TForm1 form(&recorder);
        form.Timer1->stop();
      }
      QVERIFY(QDir::setCurrent(back));
      const QString userLog = row.DataHome + "/motionblend/subor.txt";
      if (row.LogInUserFolder) {
        QVERIFY(recorder.Messages.empty());
        QVERIFY(QFileInfo::exists(userLog));
        QCOMPARE(QFileInfo(userLog).size(), 0);
        QCOMPARE(QString::fromStdString(ResultsFolder("/proc")),
                 row.DataHome + "/motionblend/stream");
        QVERIFY(QFileInfo(row.DataHome + "/motionblend/stream").isDir());
      } else {
        QCOMPARE(recorder.Messages.size(), size_t{1});
        QVERIFY2(QString::fromStdString(recorder.Last())
                     .startsWith("Cannot create file \"" + userLog + "\". "),
                 recorder.Last().c_str());
      }
    }
    // Neither the program's folder nor the user's can hold results: the error names the
    // folder and the reason.
    qputenv("XDG_DATA_HOME", "/proc/no-such-folder");
    try {
      UsableResultsFolder("/proc");
      QFAIL("an unusable results folder was accepted");
    } catch (const TMessageError& error) {
      const QString message = QString::fromUtf8(error.what());
      QVERIFY2(
          message.startsWith(
              "The results folder \"/proc/no-such-folder/motionblend/stream\" cannot be used ("),
          error.what());
      QVERIFY(message.endsWith("): nothing was written"));
    }
    // Started where it may write, as from the build tree, nothing moves.
    QCOMPARE(QString::fromStdString(LogFolder(startFolder_.path().toStdString())),
             startFolder_.path());
    const QString program = QCoreApplication::applicationDirPath();
    QCOMPARE(QString::fromStdString(ResultsFolder(program.toStdString())), program + "/stream");
    if (previous.isNull()) {
      qunsetenv("XDG_DATA_HOME");
    } else {
      qputenv("XDG_DATA_HOME", previous);
    }
  }

  // motionblend-viewer FIRST SECOND: the names are made absolute against the folder the
  // program starts in (a load then changes it), extra names are ignored, and each file loads
  // into its slot as "L" would; a file that fails shows its box and the other still loads.
  void startUpFilesLoadIntoTheirSlots() {
    const QString start = QDir::currentPath();
    QVERIFY(QDir::setCurrent(DataDir));
    const std::vector<std::string> files =
        StartupFileNames({QStringLiteral("motionblend-viewer"), QStringLiteral("16_46.bvh"),
                          QStringLiteral("16_35.bvh"), QStringLiteral("131_01.bvh")});
    QCOMPARE(files, (std::vector<std::string>{Data("16_46.bvh"), Data("16_35.bvh")}));
    const std::vector<std::string> failing =
        StartupFileNames({QStringLiteral("motionblend-viewer"), QStringLiteral("missing.bvh"),
                          QStringLiteral("16_35.bvh")});
    QVERIFY(QDir::setCurrent(start));

    TRecorder recorder;
    TForm1 form(&recorder);
    form.Timer1->stop();
    form.LoadStartupFiles(files);
    QCOMPARE(recorder.Messages, (std::vector<std::string>{"Joints = 31", "Joints = 31"}));
    QCOMPARE(MotionFileNames, files);
    QCOMPARE(int(Skeletons[0]->FrameCount), 137);
    QCOMPARE(int(Skeletons[1]->FrameCount), 163);
    QVERIFY(form.RadioButton1->isEnabled() && form.RadioButton2->isEnabled());

    recorder.Messages.clear();
    TForm1 other(&recorder);
    other.Timer1->stop();
    other.LoadStartupFiles(failing);
    QCOMPARE(recorder.Messages.size(), size_t{2});
    QVERIFY(QString::fromStdString(recorder.Messages[0]).startsWith("Cannot open file"));
    QCOMPARE(recorder.Messages[1], std::string("Joints = 31"));
    QVERIFY(!Skeletons[0] && Skeletons[1]);
    QVERIFY(QDir::setCurrent(start));
  }

  // A motion loaded after a finished recording pass has no recorded rows: "Compute" refuses
  // until the pass runs again, and then goes ahead.
  void computeRefusesAMotionLoadedAfterTheRecordingPass() {
    TRecorder recorder;
    TForm1 form(&recorder);
    form.Timer1->stop();
    LoadPair(form, recorder, "16_35.bvh", "16_46.bvh");
    RecordByTicks(form);
    QVERIFY(FreePlayback && form.Button12->isEnabled());
    recorder.Files = {Data("16_46.bvh")};
    form.BitBtn2->click();
    recorder.Messages.clear();
    form.Button12->click();
    QCOMPARE(recorder.Messages, (std::vector<std::string>{NotRecordedMessage}));
    QVERIFY(!form.IsBusy());
    RecordByTicks(form);
    form.Button12->click();
    QVERIFY(form.IsBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 300000);
  }

  // After "Compute" and "Compute LI" the result is drawn in green from its first frame;
  // "show blend" hides it, a load takes it off the screen.
  void theBlendIsDrawnInGreenAfterEachBlend() {
    struct TCase {
      const char* What;
      QPushButton* TForm1::*Button;
    };
    const TCase cases[] = {{"Compute", &TForm1::Button12}, {"Compute LI", &TForm1::Button15}};
    for (const TCase& row : cases) {
      TRecorder recorder;
      TForm1 form(&recorder);
      ShowWithPair(form, recorder);
      RecordByTicks(form);
      QVERIFY(!form.RadioButton3->isEnabled());
      CameraZ = -70;
      QCOMPARE(CountPixels(form, IsGreen), 0);
      (form.*row.Button)->click();
      QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 300000);
      QVERIFY2(BlendShown && form.RadioButton3->isEnabled(), row.What);
      QCOMPARE(ResultSkeleton->CurrentFrame, 0);
      QVERIFY2(CountPixels(form, IsGreen) > 20, row.What);
      if (row.Button == &TForm1::Button12) {
        // The picture of the blend selected at frame 40, with its sources and the mark.
        form.RadioButton3->click();
        form.TrackBar1->setSliderPosition(40);
        form.Timer1Timer();
        QTest::qWait(100);
        form.Timer1Timer();
        const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
        QVERIFY(shot.save(QStringLiteral(MOTIONBLEND_BLEND_SCREENSHOT)));
        form.RadioButton1->click();
      }
      form.CheckBox5->click();
      QVERIFY2(CountPixels(form, IsGreen) == 0, row.What);
      form.CheckBox5->click();
      QVERIFY2(CountPixels(form, IsGreen) > 20, row.What);
      // A load into either slot removes it; a selected blend gives way to the slot.
      form.RadioButton3->click();
      QVERIFY(BlendSelected);
      recorder.Files = {Data("16_46.bvh")};
      form.BitBtn2->click();
      QVERIFY2(!BlendShown && !BlendSelected && !form.RadioButton3->isEnabled(), row.What);
      QVERIFY(!form.RadioButton3->isChecked());
      QVERIFY((ActiveMotion == 0 ? form.RadioButton1 : form.RadioButton2)->isChecked());
      QVERIFY2(CountPixels(form, IsGreen) == 0, row.What);
      CameraZ = -126;
    }
  }

  // What a blend hands back when it fails: a result it made but could not write replaces
  // the last one and is not shown; a blend that made none (its template is gone) leaves the
  // shown blend as it was. "Compute" on the worker, "Compute LI" on the window's thread.
  void aFailedBlendKeepsWhatItMadeHidden() {
    struct TCase {
      const char* What;
      QPushButton* TForm1::*Button;
      const char* ResultName;
    };
    const TCase cases[] = {{"Compute", &TForm1::Button12, "RC_Result.bvh"},
                           {"Compute LI", &TForm1::Button15, "LI_Result.bvh"}};
    for (const TCase& row : cases) {
      QTemporaryDir sources;
      const QString first = sources.filePath(QStringLiteral("first.bvh"));
      const QString second = sources.filePath(QStringLiteral("second.bvh"));
      QVERIFY(QFile::copy(DataDir + "/16_35.bvh", first));
      QVERIFY(QFile::copy(DataDir + "/16_46.bvh", second));
      TRecorder recorder;
      TForm1 form(&recorder);
      form.Timer1->stop();
      recorder.Files = {first.toStdString(), second.toStdString()};
      form.BitBtn1->click();
      form.BitBtn2->click();
      RecordByTicks(form);
      const auto blend = [&] {
        recorder.Messages.clear();
        (form.*row.Button)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 300000);
      };
      blend();
      QVERIFY2(BlendShown && ResultSkeleton, row.What);
      const TSkeleton* shown = ResultSkeleton.get();

      // A folder stands where the result file goes: the new result (made while the last
      // one is still held, so at another address) replaces it and is hidden.
      const QString resultFile = StreamFile(row.ResultName);
      QFile::remove(resultFile);
      QVERIFY(QDir().mkpath(resultFile));
      blend();
      QDir(resultFile).removeRecursively();
      QVERIFY2(QString::fromStdString(recorder.Last()).contains(row.ResultName),
               recorder.Last().c_str());
      QVERIFY2(ResultSkeleton && ResultSkeleton.get() != shown, row.What);
      QVERIFY2(!BlendShown && !form.RadioButton3->isEnabled(), row.What);

      blend();
      QVERIFY2(BlendShown && form.RadioButton3->isEnabled(), row.What);
      shown = ResultSkeleton.get();
      // The template is read again from the motions' files, which are gone now: no result
      // is made, and the shown one stays.
      QVERIFY(QFile::remove(first) && QFile::remove(second));
      blend();
      QVERIFY2(!recorder.Messages.empty(), row.What);
      QVERIFY2(ResultSkeleton.get() == shown, row.What);
      QVERIFY2(BlendShown && form.RadioButton3->isEnabled(), row.What);
    }
  }

  // With the blend selected, every step and every position of the timeline poses the first
  // and the second motion at the source frames the command line reports for that frame,
  // and the grid picture marks the pair.
  void theSourcesFollowTheSelectedBlend() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowWithPair(form, recorder);
    RecordByTicks(form);
    const QStringList pair = {QString::fromStdString(Data("16_35.bvh")),
                              QString::fromStdString(Data("16_46.bvh"))};
    struct TCase {
      const char* What;
      std::function<void()> Blend;
      QStringList Tool;
      // Picks the frame to step to from the pairs (an in-between frame for the discrete
      // path: the second motion stands still while the first steps on).
      std::function<int(const std::vector<std::array<int, 2>>&)> Frame;
    };
    const auto inBetween = [](const std::vector<std::array<int, 2>>& pairs) {
      for (size_t k = 1; k < pairs.size(); ++k) {
        if (pairs[k][1] == pairs[k - 1][1] && pairs[k][0] == pairs[k - 1][0] + 1 && k > 10) {
          return static_cast<int>(k);
        }
      }
      return -1;
    };
    const TCase cases[] = {
        {"discrete", [&] { form.Button12->click(); },
         QStringList{"rc"} + pair + QStringList{"--search", "depth-first"}, inBetween},
        {"B-spline",
         [&] {
           form.Button25->click();
           form.Button12->click();
         },
         QStringList{"rc"} + pair +
             QStringList{"--search", "depth-first", "--path", "bspline", "--frames", "200"},
         [](const auto&) { return 77; }},
        {"linear",
         [&] {
           form.Button26->click();
           form.Button15->click();
         },
         QStringList{"li"} + pair, [](const auto&) { return 90; }},
    };
    for (const TCase& row : cases) {
      row.Blend();
      QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 300000);
      const std::vector<std::array<int, 2>> pairs = ToolPairs(row.Tool);
      QVERIFY2(!pairs.empty(), row.What);
      QCOMPARE(ResultSkeleton->Animation->SourceFrames, pairs);
      const int k = row.Frame(pairs);
      QVERIFY2(k > 0 && static_cast<size_t>(k) < pairs.size(), row.What);

      form.RadioButton3->click();
      QVERIFY(BlendSelected);
      QCOMPARE(Skeletons[0]->CurrentFrame, pairs[0][0]);
      QCOMPARE(Skeletons[1]->CurrentFrame, pairs[0][1]);
      for (int step = 0; step < k; ++step) form.BitBtn5->click();
      QCOMPARE(ResultSkeleton->CurrentFrame, k);
      QVERIFY2(Skeletons[0]->CurrentFrame == pairs[k][0], row.What);
      QVERIFY2(Skeletons[1]->CurrentFrame == pairs[k][1], row.What);
      const TGridPair marked{pairs[k][0], pairs[k][1]};
      QVERIFY2(IsGreen(PictureColourAt(form, marked)), row.What);
      form.BitBtn6->click();
      QVERIFY2(Skeletons[0]->CurrentFrame == pairs[k - 1][0], row.What);
      QVERIFY2(Skeletons[1]->CurrentFrame == pairs[k - 1][1], row.What);
      QVERIFY2(IsGreen(PictureColourAt(form, {pairs[k - 1][0], pairs[k - 1][1]})), row.What);

      // The timeline scrubs the blend: each position shows its frame at once, with the
      // sources at its pair.
      const int last = static_cast<int>(pairs.size()) - 1;
      QCOMPARE(form.TrackBar1->maximum(), last);
      for (int frame : {last, 3, k}) {
        form.TrackBar1->setSliderPosition(frame);
        QCOMPARE(ResultSkeleton->CurrentFrame, frame);
        QVERIFY(!ResultSkeleton->Positions.empty());
        QVERIFY2(Skeletons[0]->CurrentFrame == pairs[frame][0], row.What);
        QVERIFY2(Skeletons[1]->CurrentFrame == pairs[frame][1], row.What);
        QCOMPARE(form.Label8->text(), QString::asprintf("frame %d / %d   %.2f s", frame, last + 1,
                                                        frame * ResultSkeleton->FrameTime));
        QVERIFY2(IsGreen(PictureColourAt(form, {pairs[frame][0], pairs[frame][1]})), row.What);
        // The mark left the cell of frame k when the timeline went far from it.
        if (frame == 3) QVERIFY2(!IsGreen(PictureColourAt(form, marked)), row.What);
      }
      // Playing steps the blend, and the sources with it.
      form.BitBtn3->click();
      QVERIFY(form.Timer2->isActive());
      form.Timer2Timer();
      form.BitBtn4->click();
      QCOMPARE(ResultSkeleton->CurrentFrame, k + 1);
      QVERIFY2(Skeletons[0]->CurrentFrame == pairs[k + 1][0], row.What);
      QVERIFY2(Skeletons[1]->CurrentFrame == pairs[k + 1][1], row.What);
      form.RadioButton1->click();
      QVERIFY(!BlendSelected);
    }

    // The timeline of a slot's motion, with its frame time.
    form.TrackBar1->setSliderPosition(10);
    QCOMPARE(Skeletons[0]->CurrentFrame, 10);
    QCOMPARE(form.Label8->text(), QStringLiteral("frame 10 / 163   0.08 s"));
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = 10"));

    // The new controls lie clear of the others: the timeline below the view and the grid
    // picture, the check boxes in free rows of their groups.
    QWidget* surface = form.findChild<QWidget*>("GLSurface");
    QVERIFY(!form.Panel2->geometry().intersects(surface->geometry()));
    QVERIFY(!form.Panel2->geometry().intersects(form.Panel1->geometry()));
    QVERIFY(!form.Panel2->geometry().intersects(form.Image1->geometry()));
    QCOMPARE(form.Panel2->geometry().bottom(), form.height() - 1);
    for (QWidget* added :
         {static_cast<QWidget*>(form.RadioButton3), static_cast<QWidget*>(form.CheckBox5),
          static_cast<QWidget*>(form.CheckBox6), static_cast<QWidget*>(form.CheckBox7)}) {
      QVERIFY(added->parentWidget()->rect().contains(added->geometry()));
      for (QWidget* other :
           added->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (other != added && !other->isHidden()) {
          QVERIFY2(!other->geometry().intersects(added->geometry()),
                   qPrintable(added->objectName() + " " + other->objectName()));
        }
      }
    }
  }

  // The grid picture explored: a press poses the pair of the cell, the line under the
  // picture shows its grid value; moving over it shows the line only; no mouse look.
  void aClickOnTheGridPicturePosesItsPair() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowWithPair(form, recorder);
    RecordByTicks(form);
    form.CheckBox1->setChecked(true);
    form.Button12->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 300000);
    QCOMPARE(form.Image1->size(), QSize(137, 163));
    const struct {
      QPoint Pixel;
      QString Line;
    } cells[] = {
        {{40, 70}, QString("first 70, second 40: distance %1").arg(Blending->Grid[40][70])},
        {{100, 20}, QString("first 20, second 100: distance %1").arg(Blending->Grid[100][20])},
        {{0, 5}, QStringLiteral("first 5, second 0: not compared")},
    };
    DragStartX = DragStartY = -7;
    for (const auto& cell : cells) {
      QTest::mouseClick(form.Image1, Qt::LeftButton, Qt::NoModifier, cell.Pixel);
      QCOMPARE(Skeletons[0]->CurrentFrame, cell.Pixel.y());
      QCOMPARE(Skeletons[1]->CurrentFrame, cell.Pixel.x());
      QCOMPARE(form.Label9->text(), cell.Line);
      QVERIFY(!form.Label9->isHidden());
      QCOMPARE(form.Label9->y(), form.Image1->geometry().bottom() + 1);
    }
    QCOMPARE(DragStartX, -7);
    // Moving over the picture shows the cell's line and poses nothing.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 50), form.Image1->mapToGlobal(QPointF(60, 50)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.Image1, &move);
    QCOMPARE(form.Label9->text(),
             QString("first 50, second 60: distance %1").arg(Blending->Grid[60][50]));
    QCOMPARE(Skeletons[0]->CurrentFrame, 5);
    QCOMPARE(Skeletons[1]->CurrentFrame, 0);

    // A picture shown smaller than one pixel per cell maps back through its scale.
    const struct {
      QPoint Pixel;
      QSize Shown, Picture;
      std::optional<std::pair<int, int>> Pair;  // first, second
    } scaled[] = {
        {{0, 0}, {100, 50}, {300, 150}, std::pair{0, 0}},
        {{50, 25}, {100, 50}, {300, 150}, std::pair{75, 150}},
        {{99, 49}, {100, 50}, {300, 150}, std::pair{147, 297}},
        {{100, 10}, {100, 50}, {300, 150}, std::nullopt},
        {{-1, 10}, {100, 50}, {300, 150}, std::nullopt},
        {{7, 9}, {137, 163}, {137, 163}, std::pair{9, 7}},
    };
    for (const auto& row : scaled) {
      const std::optional<TGridPair> found = PairAtPixel(row.Pixel, row.Shown, row.Picture);
      QCOMPARE(found.has_value(), row.Pair.has_value());
      if (!found) continue;
      QCOMPARE(found->First, row.Pair->first);
      QCOMPARE(found->Second, row.Pair->second);
      // The pair's pixel lies in the cell again.
      const std::optional<TGridPair> back =
          PairAtPixel(PixelOfPair(*found, row.Shown, row.Picture), row.Shown, row.Picture);
      QVERIFY(back && back->First == found->First && back->Second == found->Second);
    }
    // After a load the picture is of other motions: a press poses nothing.
    recorder.Files = {Data("16_29.bvh")};
    form.BitBtn2->click();
    QTest::mouseClick(form.Image1, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    QCOMPARE(Skeletons[1]->CurrentFrame, 0);
    QCOMPARE(form.Label9->text(), QString());
  }

  // The playback speeds and keys: Space plays and stops, comma and period step, as the
  // playback buttons do; keys typed into an edit field stay in it.
  void playbackSpeedAndKeys() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowWithPair(form, recorder);
    // Before the recording pass the playback buttons are hidden, and so the keys do nothing.
    QTest::keyClick(form.GLView, Qt::Key_Period);
    QCOMPARE(Skeletons[0]->CurrentFrame, 0);
    RecordByTicks(form);
    const struct {
      int Index;
      const char* Caption;
      int Interval;  // 0.0083333 s a frame
    } speeds[] = {{0, "0.25×", 33}, {1, "0.5×", 17}, {3, "2×", 4}, {2, "1×", 8}};
    for (const auto& row : speeds) {
      form.ComboBox1->setCurrentIndex(row.Index);
      QCOMPARE(form.ComboBox1->currentText(), QString::fromUtf8(row.Caption));
      form.BitBtn3->click();
      QCOMPARE(form.Timer2->interval(), row.Interval);
      form.BitBtn4->click();
    }
    QCOMPARE(ActiveMotion, 1);
    const struct {
      Qt::Key Key;
      int Frame;
      bool Playing;
    } keys[] = {{Qt::Key_Period, 1, false}, {Qt::Key_Period, 2, false}, {Qt::Key_Comma, 1, false},
                {Qt::Key_Space, 1, true},   {Qt::Key_Space, 1, false},  {Qt::Key_Comma, 0, false}};
    Skeletons[1]->CurrentFrame = 0;
    for (const auto& row : keys) {
      QTest::keyClick(form.GLView, row.Key);
      QCOMPARE(Skeletons[1]->CurrentFrame, row.Frame);
      QCOMPARE(form.Timer2->isActive(), row.Playing);
    }
    form.Edit2->setFocus();
    for (Qt::Key key : {Qt::Key_Period, Qt::Key_Space, Qt::Key_Comma}) {
      QTest::keyClick(form.Edit2, key);
    }
    QCOMPARE(form.Edit2->text(), QStringLiteral("35. ,"));
    QCOMPARE(Skeletons[1]->CurrentFrame, 0);
    QVERIFY(!form.Timer2->isActive());
  }

  // "instant recording" stores the rows the played pass stores (at the start-up view) and
  // ends as it ends; "Compute" takes them.
  void instantRecordingEqualsThePlayedPass() {
    struct TPassRecord {
      std::vector<std::vector<double>> Rows[2];
      std::vector<uint8_t> Stored[2];
      int Frames[2] = {0, 0};
      int Active = 0;
      QString FrameText;
      bool Done = false;
    };
    const auto pass = [&](bool instant, TPassRecord& record) {
      TRecorder recorder;
      TForm1 form(&recorder);
      form.Timer1->stop();
      LoadPair(form, recorder, "16_35.bvh", "16_46.bvh");
      form.CheckBox6->setChecked(instant);
      if (instant) {
        form.Button17->click();
        // Done at once, without a tick.
        record.Done = FreePlayback && !form.Timer2->isActive();
      } else {
        RecordByTicks(form);
        record.Done = FreePlayback;
      }
      record.Done = record.Done && MouseLookEnabled && RecordingSecond &&
                    form.Button12->isEnabled() && form.Button25->isEnabled() &&
                    !form.BitBtn3->isHidden() && !form.BitBtn6->isHidden() &&
                    !form.Timer2->isActive() && form.RadioButton2->isChecked();
      for (int slot = 0; slot < 2; ++slot) {
        record.Rows[slot] = Skeletons[slot]->Animation->FramePositions;
        record.Stored[slot] = Skeletons[slot]->Animation->RowsStored;
        record.Frames[slot] = Skeletons[slot]->CurrentFrame;
      }
      record.Active = ActiveMotion;
      record.FrameText = form.Label1->text();
      if (instant) {
        form.Button12->click();
        QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 300000);
        QVERIFY(BlendShown);
        CompareWithTool({"--search", "depth-first"});
      }
    };
    TPassRecord played, instant;
    pass(false, played);
    pass(true, instant);
    if (QTest::currentTestFailed()) return;
    QVERIFY(played.Done && instant.Done);
    for (int slot = 0; slot < 2; ++slot) {
      QVERIFY(instant.Rows[slot] == played.Rows[slot]);
      QCOMPARE(instant.Stored[slot], played.Stored[slot]);
      QCOMPARE(instant.Frames[slot], played.Frames[slot]);
    }
    QCOMPARE(instant.Active, played.Active);
    QCOMPARE(instant.FrameText, played.FrameText);
  }

  // BVH files dropped on the window load as "L" loads them: one into the selected slot,
  // two into the first and the second slot; other counts are refused.
  void droppedFilesLoad() {
    TRecorder recorder;
    TForm1 form(&recorder);
    form.Timer1->stop();
    const auto drop = [&](const QStringList& names) {
      QMimeData mime;
      QList<QUrl> urls;
      for (const QString& name : names) urls << QUrl::fromLocalFile(DataDir + "/" + name);
      mime.setUrls(urls);
      QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton,
                            Qt::NoModifier);
      QCoreApplication::sendEvent(&form, &enter);
      QVERIFY(enter.isAccepted());
      QDropEvent event(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&form, &event);
    };
    struct TCase {
      const char* What;
      QStringList Files;
      int Select;  // the slot selected before the drop
      const char* First;
      const char* Second;
      const char* Message;
    };
    const TCase cases[] = {
        {"two files", {"16_35.bvh", "16_46.bvh"}, 0, "16_35.bvh", "16_46.bvh", "Joints = 31"},
        {"one file, second slot selected",
         {"16_29.bvh"},
         1,
         "16_35.bvh",
         "16_29.bvh",
         "Joints = 31"},
        {"one file, first slot selected",
         {"131_01.bvh"},
         0,
         "131_01.bvh",
         "16_29.bvh",
         "Joints = 31"},
        {"three files",
         {"16_35.bvh", "16_46.bvh", "16_29.bvh"},
         0,
         "131_01.bvh",
         "16_29.bvh",
         "Drop one BVH file (into the selected slot) or two (into the first and the second "
         "slot)"},
        {"a file that is not there", {"missing.bvh"}, 1, "131_01.bvh", "16_29.bvh", nullptr},
    };
    for (const TCase& row : cases) {
      if (Skeletons[static_cast<size_t>(row.Select)]) {
        (row.Select == 0 ? form.RadioButton1 : form.RadioButton2)->click();
      }
      recorder.Messages.clear();
      drop(row.Files);
      QVERIFY2(MotionFileNames[0] == Data(row.First), row.What);
      QVERIFY2(MotionFileNames[1] == Data(row.Second), row.What);
      if (row.Message != nullptr) {
        QVERIFY2(recorder.Last() == row.Message, row.What);
      } else {
        QVERIFY2(QString::fromStdString(recorder.Last()).startsWith("Cannot open file"), row.What);
      }
    }
    QVERIFY(form.RadioButton1->isEnabled() && form.RadioButton2->isEnabled());
  }

  // ---- What an animator meets ------------------------------------------------------------

  void loadingFramesTheMotionsAndFrameAllFindsThemAgain() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowAtScreenSize(form);
    recorder.Files = {Data("131_01.bvh"), Data("131_02.bvh")};
    form.BitBtn1->click();
    form.BitBtn2->click();
    QVERIFY(Framing.Active && FloorPlaced);
    const QRect view = QRect(QPoint(0, 0), form.findChild<QWidget*>("GLSurface")->size());
    const TSkeletonPixels loaded = SkeletonPixels(form);
    QVERIFY2(loaded.Count > 200, qPrintable(QString::number(loaded.Count)));
    // Inside the view, with a margin on every side: nothing cut at an edge.
    QVERIFY(view.adjusted(2, 2, -2, -2).contains(loaded.Box));
    // The floor lies at the motions' feet, and the camera is the design's start.
    QVERIFY(std::abs(Floor.Height) < 20);
    QCOMPARE(CameraX, 0.0f);
    QCOMPARE(CameraZ, StartupCameraZ);

    // Lost: a second of Left and a long walk back, then "f" frames everything again.
    OrbitLeft = true;
    for (int tick = 0; tick < 50; ++tick) form.Timer1Timer();
    OrbitLeft = false;
    MoveBackward = true;
    for (int tick = 0; tick < 300; ++tick) form.Timer1Timer();
    MoveBackward = false;
    const float x = CameraX, z = CameraZ, yaw = ViewYaw;
    Framing.PanX = 1e4;
    QCOMPARE(SkeletonPixels(form).Count, 0);
    form.FormKeyPress('f');
    const TSkeletonPixels found = SkeletonPixels(form);
    QVERIFY2(found.Count > 200, qPrintable(QString::number(found.Count)));
    QVERIFY(view.adjusted(2, 2, -2, -2).contains(found.Box));
    // The camera variables keep the values the keys gave them.
    QCOMPARE(CameraX, x);
    QCOMPARE(CameraZ, z);
    QCOMPARE(ViewYaw, yaw);

    // The wheel zooms, a middle drag pans, an Alt drag orbits; the button frames again.
    const double zoom = Framing.Zoom;
    form.FormMouseWheel(2);
    QVERIFY(Framing.Zoom > zoom);
    form.FormViewDrag(Qt::NoButton, Qt::NoModifier, 100, 100);
    form.FormViewDrag(Qt::MiddleButton, Qt::NoModifier, 140, 100);
    QVERIFY(Framing.PanX > 0);
    form.FormViewDrag(Qt::LeftButton, Qt::AltModifier, 160, 120);
    QVERIFY(Framing.OrbitYaw > 0 && Framing.OrbitPitch > 0);
    form.Button29->click();
    QCOMPARE(Framing.Zoom, 1.0);
    QCOMPARE(Framing.PanX, 0.0);

    // Spread: the same motion in both slots is drawn on one spot, the second over the
    // first; spread, both are seen side by side.
    recorder.Files = {Data("131_01.bvh"), Data("131_01.bvh")};
    form.BitBtn1->click();
    form.BitBtn2->click();
    const auto colours = [&form] {
      form.Timer1Timer();
      QTest::qWait(50);
      form.Timer1Timer();
      const QImage image = form.screen()->grabWindow(form.winId()).toImage();
      const QRect area =
          form.findChild<QWidget*>("GLSurface")->geometry().intersected(image.rect());
      int blue = 0, red = 0;
      for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
          const QColor c = image.pixelColor(x, y);
          if (c.blue() > 150 && c.red() < 80 && c.green() < 80) ++blue;
          if (c.red() > 150 && c.green() < 80 && c.blue() < 80) ++red;
        }
      }
      return std::pair<int, int>(blue, red);
    };
    const auto [blueTogether, redTogether] = colours();
    QVERIFY2(redTogether > 100 && blueTogether < redTogether / 4,
             qPrintable(QStringLiteral("%1 %2").arg(blueTogether).arg(redTogether)));
    form.CheckBox8->setChecked(true);
    const auto [blueSpread, redSpread] = colours();
    QVERIFY2(redSpread > 100 && blueSpread > 100,
             qPrintable(QStringLiteral("%1 %2").arg(blueSpread).arg(redSpread)));
    QVERIFY(view.adjusted(2, 2, -2, -2).contains(SkeletonPixels(form).Box));
    if (const QByteArray folder = qgetenv("MOTIONBLEND_SCREENSHOTS"); !folder.isEmpty()) {
      form.screen()
          ->grabWindow(form.winId())
          .toImage()
          .save(QString::fromUtf8(folder) + "/spread.png");
    }
    form.CheckBox8->setChecked(false);
    recorder.Files = {Data("131_02.bvh")};
    form.BitBtn2->click();

    // A motion in metres is framed as large, with markers scaled down to the figure.
    recorder.Files = {Data("scaled_131_01.bvh")};
    form.BitBtn1->click();
    QVERIFY(SkeletonPixels(form).Count > 200);
    // The side panel names what each slot holds.
    QVERIFY(form.Label10->text().contains(QStringLiteral("scaled_131_01.bvh")));
    QVERIFY(form.Label11->text().contains(QStringLiteral("131_02.bvh")));
    QVERIFY(form.Label11->text().contains(QStringLiteral("frames")));
  }

  // Whatever the points' place, size and the view's shape, framed they all project inside
  // the view (the fixed frustum, then the framing), and their centre to the view's centre.
  void framingBringsAnyBoxIntoTheView() {
    Eigen::Matrix4d frustum = Eigen::Matrix4d::Zero();
    frustum(0, 0) = 1.5;
    frustum(1, 1) = 2.0;
    frustum(2, 2) = -(1024 + 0.3) / (1024 - 0.3);
    frustum(2, 3) = -2 * 1024 * 0.3 / (1024 - 0.3);
    frustum(3, 2) = -1;
    const struct {
      Eigen::Vector3d Centre;
      double Size;
      double Aspect;
    } cases[] = {{{0, 0, -126}, 170, 4.0 / 3},     // a figure in front of the start camera
                 {{430, 0, 300}, 170, 0.6},        // behind the eye, narrow view
                 {{0.5, 0.9, -1}, 1.8, 2.2},       // metres, wide view
                 {{-5000, 20, 8000}, 9000, 1.0}};  // a long walk far away
    for (const auto& row : cases) {
      std::vector<Eigen::Vector3d> points;
      for (int corner = 0; corner < 8; ++corner) {
        points.push_back(row.Centre + row.Size / 2 *
                                          Eigen::Vector3d(corner & 1 ? 1 : -1, corner & 2 ? 1 : -1,
                                                          corner & 4 ? 1 : -1));
      }
      TViewFraming framing;
      framing.ViewAspect = row.Aspect;
      framing.FrameBox(points);
      for (const double pitch : {0.0, TViewFraming::StartPitch, 60.0}) {
        framing.OrbitPitch = pitch;
        const Eigen::Matrix4d projection = frustum * framing.Matrix();
        for (const Eigen::Vector3d& p : points) {
          const Eigen::Vector4d clip = projection * p.homogeneous();
          QVERIFY(clip.w() > 0);
          QVERIFY(std::abs(clip.x() / clip.w()) < 1);
          QVERIFY(std::abs(clip.y() / clip.w()) < 1);
          QVERIFY(std::abs(clip.z() / clip.w()) < 1);
        }
        const Eigen::Vector4d centre = projection * row.Centre.homogeneous();
        QVERIFY(std::abs(centre.x() / centre.w()) < 1e-9);
        QVERIFY(std::abs(centre.y() / centre.w()) < 1e-9);
      }
    }
  }

  void noControlClipsItsText() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowAtScreenSize(form);
    recorder.Files = {Data("131_01.bvh"), Data("131_02.bvh")};
    form.BitBtn1->click();
    form.BitBtn2->click();
    // The longest texts each label shows.
    form.Button24->click();
    form.Button25->click();
    form.ShowProgress("Computing 100%");
    form.Label1->setText(QStringLiteral("Actual frame = 40000"));
    form.Label7->setText(
        QStringLiteral("skate 12.345 / 12.345 / 12.345 H/s\nfast steps 100 / 100 / 100"));
    QTest::qWait(100);
    QCOMPARE(ClippedTexts(form), QString());
    // A window lower than the design's panel scrolls it: its last control can be reached.
    form.setWindowState(Qt::WindowNoState);
    form.resize(640, 480);
    QCoreApplication::processEvents();
    QScrollBar* bar = form.findChild<QScrollBar*>("Panel1ScrollBar");
    QVERIFY(bar != nullptr && bar->isVisible());
    // The wheel over the panel scrolls it, as the bar does (the panel's controls hand the
    // wheel on to the window).
    const QPointF at = form.GroupBox3->mapTo(&form, QPointF(10, 10));
    QWheelEvent wheel(at, form.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&form, &wheel);
    QVERIFY(bar->value() > 0);
    bar->setValue(bar->maximum());
    const QRect view = form.GroupBox2->geometry().translated(form.Panel1->pos());
    QVERIFY(view.bottom() < form.height());
    form.setWindowState(Qt::WindowFullScreen);
  }

  // A click on the timeline's track goes to that frame; every icon button says what it does.
  void theTimelineJumpsToAClickAndIconsHaveTips() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowAtScreenSize(form);
    recorder.Files = {Data("131_01.bvh")};
    form.BitBtn1->click();
    QVERIFY(form.TrackBar1->isEnabled());
    const int last = form.TrackBar1->maximum();
    QCOMPARE(last, Skeletons[0]->FrameCount - 1);
    QTest::mouseClick(form.TrackBar1, Qt::LeftButton, Qt::NoModifier,
                      QPoint(form.TrackBar1->width() * 3 / 4, form.TrackBar1->height() / 2));
    const int frame = Skeletons[0]->CurrentFrame;
    QVERIFY2(std::abs(frame - last * 3 / 4) < last / 20, qPrintable(QString::number(frame)));
    // The frame text and the timeline name the same frame, after a click, a load and a
    // change of the selected slot.
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = %1").arg(frame));
    recorder.Files = {Data("131_02.bvh")};
    form.BitBtn2->click();
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = %1").arg(frame));
    form.RadioButton2->setChecked(true);
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = 0"));
    QVERIFY(form.Label8->text().startsWith(QStringLiteral("frame 0 / ")));
    form.RadioButton1->setChecked(true);
    QCOMPARE(form.Label1->text(), QStringLiteral("Actual frame = %1").arg(frame));
    for (QPushButton* button :
         {form.BitBtn1, form.BitBtn2, form.BitBtn3, form.BitBtn4, form.BitBtn5, form.BitBtn6}) {
      QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->objectName()));
    }
    QVERIFY(form.BitBtn5->toolTip().startsWith("Next frame"));
    QVERIFY(form.BitBtn6->toolTip().startsWith("Previous frame"));
  }

  void loadErrorsNameTheFileAndLineAndOfferTheImport() {
    TRecorder recorder;
    TForm1 form(&recorder);
    form.Timer1->stop();
    // A frame value that is not a number: the strict reader and the import both refuse it.
    std::string text = OneJointText(3);
    text.replace(text.rfind("0 0 0 0 0 0"), 11, "0 0 x 0 0 0");
    const QString bad = startFolder_.filePath("bad_number.bvh");
    {
      QFile file(bad);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(QByteArray::fromStdString(text));
    }
    recorder.Files = {bad.toStdString()};
    form.BitBtn1->click();
    const QString message = QString::fromStdString(recorder.Last());
    QVERIFY2(message.startsWith(bad + ", line 16: "), qPrintable(message));
    QVERIFY(recorder.Questions.empty());
    QVERIFY(!Skeletons[0]);

    // A file of another exporter (tabs, another rotation order): the import is offered, and
    // taken, loads the converted motion.
    const QString other = startFolder_.filePath("other_exporter.bvh");
    {
      QFile file(other);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(
          "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n\tCHANNELS 6 Xposition Yposition "
          "Zposition Xrotation Yrotation Zrotation\n\tEnd Site\n\t{\n\t\tOFFSET 0 5 "
          "0\n\t}\n}\nMOTION\nFrames: 2\nFrame Time: 0.0333333\n0 0 0 10 20 30\n1 0 0 10 20 "
          "30\n");
    }
    recorder.Messages.clear();
    recorder.Files = {other.toStdString()};
    form.BitBtn1->click();
    QCOMPARE(recorder.Questions.size(), size_t{1});
    QVERIFY(QString::fromStdString(recorder.Questions[0]).startsWith(other + ", line "));
    QVERIFY(QString::fromStdString(recorder.Questions[0]).contains("motionblend import"));
    QVERIFY(!Skeletons[0]);
    recorder.Answer = true;
    recorder.Files = {other.toStdString()};
    form.BitBtn1->click();
    QVERIFY(Skeletons[0] != nullptr);
    QCOMPARE(int(Skeletons[0]->FrameCount), 2);
    QVERIFY(QString::fromStdString(MotionFileNames[0]).endsWith("other_exporter_imported.bvh"));
  }

  void aRecordingDisablesWhatWouldDisturbIt() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowWithPair(form, recorder);
    form.Button17->click();
    QVERIFY(!FreePlayback);
    for (QWidget* control : form.RecordingInputControls()) {
      QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    }
    QVERIFY(!form.Button15->isEnabled() && !form.BitBtn1->isEnabled() &&
            !form.TrackBar1->isEnabled());
    // "Compute LI" cannot end the pass: the pass runs on.
    form.Button15->click();
    QVERIFY(!FreePlayback);
    for (int tick = 0; tick < 100000 && !FreePlayback; ++tick) form.Timer2Timer();
    for (QWidget* control : form.RecordingInputControls()) {
      QVERIFY2(control->isEnabled(), qPrintable(control->objectName()));
    }
    QVERIFY(form.Button12->isEnabled());
  }

  void theStepTimerKeepsAnIntervalItCanPlay() {
    TRecorder recorder;
    TForm1 form(&recorder);
    form.Timer1->stop();
    const std::string fast = WriteOneJointMotion(startFolder_, "fast.bvh", 4);
    // A frame time of 0.1 ms, which rounds to a 0 ms interval.
    QFile file(QString::fromStdString(fast));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    text.replace("Frame Time: 0.0083333", "Frame Time: 0.0001");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    recorder.Files = {fast, fast};
    form.BitBtn1->click();
    form.BitBtn2->click();
    recorder.Messages.clear();
    form.Button17->click();
    QCOMPARE(form.Timer2->interval(), 1);
    QVERIFY(form.Timer2->isActive());
    QVERIFY(!recorder.Messages.empty());
    QVERIFY(QString::fromStdString(recorder.Messages[0]).contains("fast.bvh"));
    QVERIFY(QString::fromStdString(recorder.Messages[0]).contains("0.0001"));
    QTRY_VERIFY_WITH_TIMEOUT(FreePlayback, 5000);
  }

  void theGridPictureAndTheSkeletonsDoNotOverlap() {
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowAtScreenSize(form);
    recorder.Files = {Data("131_01.bvh"), Data("131_02.bvh")};
    form.BitBtn1->click();
    form.BitBtn2->click();
    form.CheckBox6->setChecked(true);
    form.Button17->click();
    form.Button12->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 300000);
    // This pair has no path at the start-up threshold: after the box, the hint.
    QCOMPARE(recorder.Last(), std::string(NoPathMessage));
    QCOMPARE(form.Label7->text(),
             QStringLiteral("No path at area threshold 35: a larger threshold lets the path "
                            "cross more cells"));
    QVERIFY(!form.Image1->isHidden());
    QWidget* surface = form.findChild<QWidget*>("GLSurface");
    QVERIFY(!form.Image1->geometry().intersects(surface->geometry()));
    form.Button29->click();
    const TSkeletonPixels pixels = SkeletonPixels(form);
    QVERIFY(pixels.Count > 200);
    QVERIFY(!form.Image1->geometry().intersects(pixels.Box));
    if (const QByteArray folder = qgetenv("MOTIONBLEND_SCREENSHOTS"); !folder.isEmpty()) {
      form.Timer1Timer();
      const QImage shot = form.screen()->grabWindow(form.winId()).toImage();
      shot.save(QString::fromUtf8(folder) +
                QStringLiteral("/viewer_131_%1x%2.png").arg(form.width()).arg(form.height()));
    }
    // New motions: the picture of the old ones goes.
    recorder.Files = {Data("131_03.bvh")};
    form.BitBtn1->click();
    QVERIFY(form.Image1->isHidden());
    QVERIFY(form.Label7->text().isEmpty());
    QVERIFY(!form.Image1->geometry().intersects(surface->geometry()) || form.Image1->isHidden());
  }

  // With MOTIONBLEND_LONG_TAKE naming a folder that holds first.bvh and second.bvh (long
  // takes, as bench/long_rc.sh makes them) and MOTIONBLEND_SCREENSHOTS a folder: blends them
  // (optimal path, instant recording), checks that the scaled picture keeps its path, and
  // saves the window with the blend selected a third of the way in. Skipped otherwise.
  void aLongTakeKeepsItsPathVisible() {
    const QString takes = QString::fromUtf8(qgetenv("MOTIONBLEND_LONG_TAKE"));
    const QString shots = QString::fromUtf8(qgetenv("MOTIONBLEND_SCREENSHOTS"));
    if (takes.isEmpty() || shots.isEmpty()) QSKIP("MOTIONBLEND_LONG_TAKE is not set");
    TRecorder recorder;
    TForm1 form(&recorder);
    ShowAtScreenSize(form);
    recorder.Files = {(takes + "/first.bvh").toStdString(), (takes + "/second.bvh").toStdString()};
    form.BitBtn1->click();
    form.BitBtn2->click();
    form.CheckBox6->setChecked(true);
    form.CheckBox1->setChecked(true);
    // MOTIONBLEND_LONG_TAKE_THRESHOLD: another area threshold for a pair that needs one.
    if (const QByteArray threshold = qgetenv("MOTIONBLEND_LONG_TAKE_THRESHOLD");
        !threshold.isEmpty()) {
      form.Edit2->setText(QString::fromUtf8(threshold));
    }
    form.Button17->click();
    form.Button12->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form.IsBusy(), 600000);
    QVERIFY(!form.Image1->isHidden());
    // The path's red survives the scaling down.
    const QImage shown = form.Image1->pixmap().toImage();
    int red = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const QColor c = shown.pixelColor(x, y);
        if (c.red() > 200 && c.green() < 60 && c.blue() < 60) ++red;
      }
    }
    QVERIFY2(red > shown.width() / 2, qPrintable(QString::number(red)));
    form.RadioButton3->setChecked(true);
    form.TrackBar1->setValue(ResultSkeleton->FrameCount / 3);
    form.Timer1Timer();
    QTest::qWait(50);
    form.Timer1Timer();
    form.screen()
        ->grabWindow(form.winId())
        .toImage()
        .save(shots +
              QStringLiteral("/viewer_long_%1x%2.png").arg(form.width()).arg(form.height()));
  }

  void escapeRestoresAndCloses() {
    TRecorder recorder;
    TForm1 form(&recorder);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(form.GLView));
    // The key goes to the OpenGL view, as it would while the user works in the picture. The test
    // uses its own window because Escape closes it.
    QTest::keyClick(form.GLView, Qt::Key_Escape);
    QVERIFY(!form.isVisible());
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::FramelessWindowHint));
  }
};

// The default format is set before the application and its first window exist, because later
// contexts take it over. The compatibility profile is needed for the matrix stack that the tests
// read with GL_MODELVIEW_MATRIX and GL_PROJECTION_MATRIX; a core profile has none. The test object
// is declared after the application and is therefore destroyed before it.
int main(int argc, char* argv[]) {
  QSurfaceFormat format;
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setDepthBufferSize(16);
  QSurfaceFormat::setDefaultFormat(format);
  QApplication application(argc, argv);
  TViewerTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "ViewerTest.moc"
