#include "viewer/Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <system_error>
#include <type_traits>

#include "blending/DiscreteTimewarp.h"
#include "blending/LinearBlend.h"
#include "blending/RegistrationBlend.h"
#include "blending/ResultMotion.h"
#include "motion/BvhImport.h"
#include "motion/MotionQuality.h"
#include "motion/OutputFile.h"
#include "motion/Pose.h"
#include "viewer/BlendDisplay.h"
#include "viewer/CommandWorker.h"
#include "viewer/DataFolders.h"
#include "viewer/Form1Layout.h"
#include "viewer/GLPosePainter.h"
#include "viewer/GLView.h"
#include "viewer/GridPictureMarks.h"
#include "viewer/MotionExport.h"
#include "viewer/MyGLInit.h"
#include "viewer/ToolkitServices.h"

namespace motionblend {

// ---- Module state ----------------------------------------------------------------------

std::vector<std::unique_ptr<TSkeleton>> Skeletons;
std::vector<std::string> MotionFileNames;
uint8_t ActiveMotion = 0;
std::unique_ptr<TBlending> Blending;
std::unique_ptr<TSkeleton> ResultSkeleton;
bool BlendShown = false;
bool BlendSelected = false;
double PlaybackSpeed = 1;
std::ofstream LogFile;
float CameraX = 0, CameraZ = StartupCameraZ, ViewYaw = 0, ViewPitch = 0;
int DragStartX = 0, DragStartY = 0;
int GridHeight = 0;
bool GridVisible = true;
bool MoveForward = false, MoveBackward = false, OrbitLeft = false, OrbitRight = false;
bool MouseLookEnabled = false;
bool InterpolatedView = false;
bool ShowJointPoints = false;
bool ShowPointClouds = false, CloudsAligned = false;
bool FreePlayback = true;
bool RecordingSecond = false;
TAlignmentState Alignment;
TBlendSettings Settings;
TRgbImage GridPicture;
TViewFraming Framing;
TFloorPlacement Floor;
bool FloorPlaced = false;

namespace {

// The step timer's interval range, milliseconds.
constexpr int MinTimer2Interval = 1;
constexpr int MaxTimer2Interval = 10000;

// Virtual key codes of the keys the window reacts to.
constexpr int VkEscape = 27;
constexpr int VkLeft = 37;
constexpr int VkUp = 38;
constexpr int VkRight = 39;
constexpr int VkDown = 40;

// Times are fractions of a day, so 12 hours are 0.5 and differences can go straight to FormatDays.
double NowInDays() { return QDateTime::currentMSecsSinceEpoch() / 86400000.0; }

// Rounds to whole seconds first, so the parts cannot disagree: 0.0425 days are 3672 seconds and
// give 1:01:12. Hours do not wrap at a day; 1.5 days give 36:00:00.
std::string FormatDays(double days) {
  const long long totalSeconds = std::llround(days * 86400.0);
  const long long hours = totalSeconds / 3600;
  const long long minutes = totalSeconds / 60 % 60;
  const long long seconds = totalSeconds % 60;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
  return text;
}

// Makes the folder "stream" beside the executable the current directory, creating it when
// it is missing so that results never land in an unexpected folder.
// When that folder cannot be written (an installed program), "stream" in the per-user data
// folder is made current instead.
void MakeStreamCurrent() {
  const std::string program = QCoreApplication::applicationDirPath().toStdString();
  QDir::setCurrent(QString::fromStdString(ResultsFolder(program)));
}

// MakeStreamCurrent for a command that writes its results there: a folder that cannot be
// used is an error naming it and the reason, and the command writes nothing.
void MakeResultsFolderCurrent() {
  const std::string program = QCoreApplication::applicationDirPath().toStdString();
  const std::string folder = UsableResultsFolder(program);
  if (!QDir::setCurrent(QString::fromStdString(folder))) {
    throw TMessageError("The results folder \"" + folder +
                        "\" cannot be made the current folder: nothing was written");
  }
}

// The step timer's interval for a frame time (seconds) at a speed, rounded half to even and
// kept within 1 ms .. 10 s: a timer of 0 ms never ticks, and a huge one wraps.
int Timer2Interval(double frameTime, double speed) {
  const double ms = RoundHalfEven(frameTime * 1000 / speed);
  if (!(ms >= MinTimer2Interval)) return MinTimer2Interval;
  return static_cast<int>(std::min(ms, double(MaxTimer2Interval)));
}

// Values in one row of recorded joint positions of the motion.
size_t RowLength(const TSkeleton& motion) { return 3 * static_cast<size_t>(motion.JointCount); }

// The last recording pass met every frame of the motion.
bool IsRecorded(const TSkeleton& motion) {
  return motion.Animation && motion.Animation->IsRecorded(RowLength(motion));
}

// The "Joints = <count>" box every load of a motion shows once its hierarchy is read (the
// load buttons, and the templates that "Compute", "Compute LI" and "Interpolate motions
// (RC)" read again), through the services of the thread that loads. The folder "stream"
// is made current again first, as every load does.
TSkeleton::TJointCountHandler JointsBox(TUiServices& ui) {
  return [&ui](int joints) {
    MakeStreamCurrent();
    ui.ShowMessage("Joints = " + std::to_string(joints));
  };
}

// True when the command ended with an error of kind TError.
template <typename TError>
bool EndedWith(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const TError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The command line's hint after a blend found no path: a larger area threshold, or, when
// every grid value is 0, motions too small (in metres).
std::string NoPathHint(const TIntGrid& grid, const std::string& threshold) {
  const bool allZero = !grid.Empty() && std::all_of(grid.Values.begin(), grid.Values.end(),
                                                    [](int32_t value) { return value == 0; });
  if (allZero) {
    return "No path: every grid value is 0, the motions look too small (lengths in metres?); "
           "'motionblend import FILE OUT --scale 100' converts them to centimetres";
  }
  return "No path at area threshold " + threshold +
         ": a larger threshold lets the path cross more cells";
}

char LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
  // FloatToStr is given a single char, so a separator that is longer or outside ASCII is replaced
  // by a full stop.
  if (point.size() == 1 && point[0].unicode() < 128) return static_cast<char>(point[0].unicode());
  return '.';
}

int VirtualKey(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Escape:
      return VkEscape;
    case Qt::Key_Left:
      return VkLeft;
    case Qt::Key_Up:
      return VkUp;
    case Qt::Key_Right:
      return VkRight;
    case Qt::Key_Down:
      return VkDown;
    default:
      // No key the window reacts to has code 0, so callers take it as "ignore".
      return 0;
  }
}

// Shifts the drawing of one skeleton (not its capture: the joint walk keeps its own matrix
// stack) by a world vector, for the "spread" display.
class TSpreadShift {
 public:
  TSpreadShift(TPosePainter* painter, const Eigen::Vector3d& shift)
      : painter_(shift.isZero() ? nullptr : painter) {
    if (painter_ == nullptr) return;
    painter_->PushMatrix();
    painter_->Translate(shift.x(), shift.y(), shift.z());
  }
  ~TSpreadShift() {
    if (painter_ != nullptr) painter_->PopMatrix();
  }
  TSpreadShift(const TSpreadShift&) = delete;
  TSpreadShift& operator=(const TSpreadShift&) = delete;

 private:
  TPosePainter* painter_;
};

// The toolkit services of the core on the window's own thread: boxes and progress go
// straight to the window. The worker's services (TCommandWorker) post their calls here.
class TWindowUi : public TUiServices {
 public:
  explicit TWindowUi(TForm1& form) : form_(form) {}
  void ShowMessage(const std::string& text) override { form_.ShowMessage(text); }
  void ShowProgress(const std::string& text) override {
    form_.RunHandler([this, &text] { form_.ShowProgress(text); });
  }
  void ShowStage(TProgressStage stage) override {
    form_.RunHandler([this, stage] { form_.ShowStage(stage); });
  }
  double Now() override { return NowInDays(); }
  std::string FormatTime(double days) override { return FormatDays(days); }

 private:
  TForm1& form_;
};

}  // namespace

std::string EmptyMotionMessage(const std::string& fileName) {
  return "The motion in " + fileName + " has no frames, so it was not loaded";
}

// ---- Construction ------------------------------------------------------------------------

TForm1::TForm1(TToolkitServices* services) : QWidget(nullptr), Services(services) {
  if (Services == nullptr) {
    ownServices_ = std::make_unique<TQtToolkitServices>(this);
    Services = ownServices_.get();
  }
  painter_ = std::make_unique<TGLPosePainter>();
  PosePainter = painter_.get();
  windowUi_ = std::make_unique<TWindowUi>(*this);
  worker_ = std::make_unique<TCommandWorker>(*this, *windowUi_);
  CreateControls();
  blendDisplay_ = std::make_unique<TBlendDisplay>(
      TBlendDisplayControls{RadioButton3,
                            {RadioButton1, RadioButton2},
                            CheckBox5,
                            CheckBox3,
                            TrackBar1,
                            Label8,
                            Image1,
                            Label9},
      [this] { return IsBusy(); }, [this] { DrawScene(); });
  BlendDisplay = blendDisplay_.get();
  ConnectControls();
  LayOutDrawingArea();
  RunHandler([this] { FormCreate(); });
  Timer1->start();
}

TForm1::~TForm1() {
  worker_->Cancel();
  if (Blending) Blending->Ui = nullptr;
  // Module finalisation, in its order.
  Alignment.PointWeights.clear();
  MotionFileNames.clear();
  Skeletons.clear();
}

void TForm1::ConnectControls() {
  auto onClick = [this](QPushButton* button, void (TForm1::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
  };
  onClick(BitBtn1, &TForm1::BitBtn1Click);
  onClick(BitBtn2, &TForm1::BitBtn2Click);
  onClick(BitBtn3, &TForm1::BitBtn3Click);
  onClick(BitBtn4, &TForm1::BitBtn4Click);
  onClick(BitBtn5, &TForm1::BitBtn5Click);
  onClick(BitBtn6, &TForm1::BitBtn6Click);
  onClick(Button1, &TForm1::Button1Click);
  onClick(Button2, &TForm1::Button2Click);
  onClick(Button3, &TForm1::Button3Click);
  onClick(Button4, &TForm1::Button4Click);
  onClick(Button9, &TForm1::Button9Click);
  onClick(Button10, &TForm1::Button10Click);
  onClick(Button12, &TForm1::Button12Click);
  onClick(Button13, &TForm1::Button13Click);
  onClick(Button14, &TForm1::Button14Click);
  onClick(Button15, &TForm1::Button15Click);
  onClick(Button16, &TForm1::Button16Click);
  onClick(Button17, &TForm1::Button17Click);
  onClick(Button18, &TForm1::Button18Click);
  onClick(Button19, &TForm1::Button19Click);
  onClick(Button20, &TForm1::Button20Click);
  onClick(Button21, &TForm1::Button21Click);
  onClick(Button22, &TForm1::Button22Click);
  onClick(Button23, &TForm1::Button23Click);
  onClick(Button24, &TForm1::Button24Click);
  onClick(Button25, &TForm1::Button25Click);
  onClick(Button26, &TForm1::Button26Click);
  onClick(Button27, &TForm1::Button27Click);
  onClick(Button28, &TForm1::Button28Click);
  onClick(Button29, &TForm1::Button29Click);
  onClick(Button30, &TForm1::Button30Click);
  onClick(Button31, &TForm1::Button31Click);
  connect(CheckBox8, &QCheckBox::toggled, this,
          [this] { RunHandler([this] { CheckBox8Click(); }); });
  // A radio button checked from code runs its click action too.
  connect(RadioButton1, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) RunHandler([this] { RadioButton1Click(); });
  });
  connect(RadioButton2, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) RunHandler([this] { RadioButton2Click(); });
  });
  // The view buttons act while held.
  auto onHold = [this](QPushButton* button, bool* flag) {
    connect(button, &QPushButton::pressed, this, [flag] { *flag = true; });
    connect(button, &QPushButton::released, this, [flag] { *flag = false; });
  };
  onHold(Button5, &MoveForward);
  onHold(Button8, &MoveBackward);
  onHold(Button6, &OrbitLeft);
  onHold(Button7, &OrbitRight);
  connect(CheckBox3, &QCheckBox::toggled, this,
          [this] { RunHandler([this] { CheckBox3Click(); }); });
  connect(RadioButton3, &QRadioButton::toggled, this, [this](bool checked) {
    if (checked) RunHandler([this] { RadioButton3Click(); });
  });
  connect(CheckBox5, &QCheckBox::toggled, this,
          [this] { RunHandler([this] { CheckBox5Click(); }); });
  connect(TrackBar1, &QSlider::valueChanged, this, [this](int frame) {
    if (!blendDisplay_->UpdatingTimeline()) RunHandler([this, frame] { TrackBar1Change(frame); });
  });
  connect(panel1ScrollBar_, &QScrollBar::valueChanged, this, [this] { LayOutDrawingArea(); });
  connect(ComboBox1, &QComboBox::currentIndexChanged, this,
          [this](int index) { RunHandler([this, index] { ComboBox1Change(index); }); });
  Image1->installEventFilter(this);
  setAcceptDrops(true);

  // A tick that fails stops its timer before its one box is shown, so the same error does
  // not come back every tick (a failing redraw would otherwise leave the window unusable).
  connect(Timer1, &QTimer::timeout, this, [this] {
    RunTick([this] { Timer1Timer(); },
            [this] {
              Timer1->stop();
              redrawStoppedByError_ = true;
            });
  });
  connect(Timer2, &QTimer::timeout, this,
          [this] { RunTick([this] { Timer2Timer(); }, [this] { StopTimer2AfterError(); }); });
  connect(elapsedTimer_, &QTimer::timeout, this, [this] {
    Label6->setText(
        QString::fromStdString(searchText_ + "\n" + FormatDays(NowInDays() - searchStart_)));
  });

  GLView->OnMousePress = [this](QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    viewDragAt_ = p;
    FormMouseDown(p.x(), p.y());
  };
  GLView->OnMouseMove = [this](QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    FormViewDrag(event->buttons(), modifiers, p.x(), p.y());
    FormMouseMove(event->buttons(), modifiers, p.x(), p.y());
  };
  GLView->OnWheel = [this](QWheelEvent* event) {
    RunHandler([this, event] { FormMouseWheel(event->angleDelta().y() / 120.0); });
  };
  Edit1->installEventFilter(this);
  Edit2->installEventFilter(this);
  GLView->OnKeyPress = [this](QKeyEvent* event) { ViewKeyPress(event); };
  GLView->OnKeyRelease = [this](QKeyEvent* event) { ViewKeyRelease(event); };
  GLView->OnResize = [this](int width, int height) { FormResize(width, height); };
}

// ---- Start-up ----------------------------------------------------------------------------

void TForm1::FormCreate() {
  // 1. Full screen, topmost and borderless, settled before the drawing surface exists.
  SetDisplayMode(640, 320, 32, *this);
  // 2. The rendering context on the drawing surface, projection and fixed state.
  GLView->Context = InitOpenGL(*GLView);
  if (GLView->Context == nullptr) {
    ShowMessage("Pixelformat not found");
  } else {
    // 3. The extra start-up state.
    SetStartupState();
  }
  // 4. The edit fields.
  Edit1->setText(QStringLiteral("200"));
  Edit2->setText(QStringLiteral("35"));
  // 5. Two empty slots.
  Skeletons.clear();
  Skeletons.resize(2);
  MotionFileNames.assign(2, std::string());
  // 6. Flags and numbers.
  ActiveMotion = 0;
  Settings = TBlendSettings();
  MouseLookEnabled = RecordingSecond = false;
  MoveForward = MoveBackward = OrbitLeft = OrbitRight = false;
  InterpolatedView = ShowJointPoints = ShowPointClouds = CloudsAligned = false;
  FreePlayback = true;
  GridVisible = true;
  CameraX = 0;
  CameraZ = StartupCameraZ;
  ViewYaw = ViewPitch = 0;
  DragStartX = DragStartY = 0;
  GridHeight = 0;
  Settings.BlendWeight = 0.5;
  Alignment = TAlignmentState();
  ResultSkeleton.reset();
  BlendShown = BlendSelected = false;
  PlaybackSpeed = PlaybackSpeeds[StartSpeedIndex];
  GridPicture = TRgbImage();
  Framing = TViewFraming();
  Floor = TFloorPlacement();
  FloorPlaced = false;
  // 7. The registration engine.
  Blending = std::make_unique<TBlending>();
  Blending->Ui = windowUi_.get();
  // 8. The log, in the folder the program was started in, or in the per-user data folder
  //    when no file can be created there. A failure names the file and the system's reason.
  if (LogFile.is_open()) LogFile.close();
  const QDir logFolder(QString::fromStdString(LogFolder(QDir::currentPath().toStdString())));
  logFileName_ = logFolder.absoluteFilePath(QString::fromLatin1(GridLogName)).toStdString();
  LogFile.clear();
  errno = 0;
  LogFile.open(logFileName_, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!LogFile.is_open()) {
    const int error = errno != 0 ? errno : EIO;
    const std::string name = logFileName_;
    logFileName_.clear();
    throw TMessageError("Cannot create file \"" + name + "\". " + std::strerror(error));
  }
}

// ---- Drawing and camera ------------------------------------------------------------------

void TForm1::DrawScene() {
  // Without a visible surface the joint walk still runs, so a recording pass records.
  const bool gl = GLView->MakeCurrent();
  if (gl) {
    // The viewport follows the surface's size; FormResize may come before the surface
    // can take OpenGL calls.
    SetViewportToSurface(GLView->width(), GLView->height());
    Framing.ViewAspect = double(std::max(1, GLView->width())) / std::max(1, GLView->height());
    SetFramedProjection(Framing.Matrix().data());
    BeginScene(CameraX, CameraZ, ViewYaw, ViewPitch);
  }
  DrawSkeletons(gl ? PosePainter : nullptr);
  if (!gl) return;
  if (GridVisible) DrawFloor();
  DrawSelectedJointPoints();
  DrawClouds();
  GLView->SwapBuffers();
}

void TForm1::DrawFloor() {
  if (!FloorPlaced) {
    DrawFloorGrid(static_cast<float>(GridHeight));
    return;
  }
  // Under the motions' feet, "u" and "d" moving it from there as from 0.
  DrawFloorGridAt(static_cast<float>(Floor.Height + GridHeight), static_cast<float>(Floor.CentreX),
                  static_cast<float>(Floor.CentreZ), static_cast<float>(Floor.Step));
}

void TForm1::SetViewportToSurface(int width, int height) {
  const qreal ratio = GLView->devicePixelRatio();
  SetViewport(static_cast<int>(width * ratio), static_cast<int>(height * ratio));
}

void TForm1::DrawSkeletons(TPosePainter* painter) {
  const Eigen::Matrix4d camera = CameraMatrix(CameraX, CameraZ, ViewYaw, ViewPitch);
  for (auto& skeleton : Skeletons) {
    if (skeleton) skeleton->DepthOffset = CameraZ;
  }
  for (size_t slot = 0; slot < Skeletons.size(); ++slot) {
    TSkeleton* skeleton = Skeletons[slot].get();
    if (skeleton == nullptr) continue;
    const TSpreadShift shift(painter, SpreadOffset(static_cast<int>(slot)));
    if (InterpolatedView) {
      skeleton->DrawInterpolatedPose(skeleton->CurrentFrame + 0.5f, camera, painter);
    } else if (slot == ActiveMotion) {
      skeleton->DrawPose(skeleton->CurrentFrame, 0, 0, 255, FreePlayback, camera, painter);
    } else {
      skeleton->DrawPose(skeleton->CurrentFrame, 255, 0, 0, FreePlayback, camera, painter);
    }
  }
  // The blended motion in green, after the two motions; it is never recorded.
  if (BlendOnScreen()) {
    const TSpreadShift shift(painter, SpreadOffset(2));
    ResultSkeleton->DepthOffset = CameraZ;
    ResultSkeleton->DrawPose(ResultSkeleton->CurrentFrame, 0, 255, 0, true, camera, painter);
  }
}

Eigen::Vector3d TForm1::SpreadOffset(int which) const {
  // The first motion to the left, the blend in the middle, the second to the right, on the
  // floor along the screen's horizontal, a few floor steps apart. Never while recording:
  // the picture then shows what is stored.
  if (!CheckBox8->isChecked() || !FreePlayback || !FloorPlaced || which == 2) {
    return Eigen::Vector3d::Zero();
  }
  const Eigen::Matrix4d camera = CameraMatrix(CameraX, CameraZ, ViewYaw, ViewPitch);
  // The eye's x axis in world coordinates, laid on the floor.
  Eigen::Vector3d across = camera.topLeftCorner<3, 3>().transpose() * Eigen::Vector3d::UnitX();
  across.y() = 0;
  if (across.norm() < 1e-6) across = Eigen::Vector3d::UnitX();
  return across.normalized() * (which == 0 ? -spreadApart_ : spreadApart_);
}

void TForm1::DrawSelectedJointPoints() {
  TSkeleton* active = ActiveMotion < Skeletons.size() ? Skeletons[ActiveMotion].get() : nullptr;
  if (!ShowJointPoints || active == nullptr || !active->CaptureComplete) return;
  const auto& rows = active->Animation->FramePositions;
  const bool hasRow =
      active->CurrentFrame >= 0 && static_cast<size_t>(active->CurrentFrame) < rows.size();
  DrawJointPoints(hasRow ? rows[static_cast<size_t>(active->CurrentFrame)] : std::vector<double>());
}

void TForm1::DrawClouds() {
  // The clouds belong to a running command until it ends.
  if (!ShowPointClouds || IsBusy()) return;
  if (Blending->Clouds[0]) DrawPointCloud(*Blending->Clouds[0], 0, 255, 0);
  if (!Blending->Clouds[1]) return;
  if (CloudsAligned) {
    DrawAlignedPointCloud(*Blending->Clouds[1], 255, 0, 0, Alignment.AlignTheta, Alignment.AlignX0,
                          Alignment.AlignZ0);
  } else {
    DrawPointCloud(*Blending->Clouds[1], 255, 0, 0);
  }
}

void TForm1::Timer1Timer() {
  if (OrbitLeft) {
    ViewYaw += 1.5f;
    // The second call turns the point with the x just stored, on purpose: the orbit has
    // always moved the camera this way, and the caption's numbers depend on it.
    CameraX = static_cast<float>(RotatePoint(CameraX, CameraZ, 1.5).first);
    CameraZ = static_cast<float>(RotatePoint(CameraX, CameraZ, 1.5).second);
  }
  if (OrbitRight) {
    ViewYaw -= 1.5f;
    // The updated x again, as above.
    CameraX = static_cast<float>(RotatePoint(CameraX, CameraZ, -1.5).first);
    CameraZ = static_cast<float>(RotatePoint(CameraX, CameraZ, -1.5).second);
  }
  if (MoveForward) CameraZ += 2;
  if (MoveBackward) CameraZ -= 2;
  const double x = CameraX;
  const double z = CameraZ;
  const char separator = LocaleDecimalSeparator();
  setWindowTitle(QString::fromStdString(FloatToStr(std::sqrt(x * x + z * z), separator) +
                                        ";x:" + FloatToStr(x, separator) +
                                        ";z:" + FloatToStr(z, separator)));
  DrawScene();
  blendDisplay_->UpdateTimeline();
}

void TForm1::FormResize(int width, int height) {
  if (GLView->MakeCurrent()) SetViewportToSurface(width, height);
}

void TForm1::FormMouseDown(int x, int y) {
  // Mouse look is off until a recording pass or a linear blend has finished.
  if (!MouseLookEnabled) return;
  DragStartX = x;
  DragStartY = y;
}

void TForm1::FormMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x,
                           int y) {
  // Compared for equality, so a drag with a second button or with Shift, Ctrl or Alt held is
  // ignored.
  if (!MouseLookEnabled || buttons != Qt::LeftButton || modifiers != Qt::NoModifier) return;
  // One pixel is one degree, measured from the point of the press: pressed at x = 200 and moved to
  // 170, the yaw is 30. The angles replace those of an earlier drag and do not add to them.
  ViewYaw = static_cast<float>(DragStartX - x);
  ViewPitch = static_cast<float>(DragStartY - y);
}

void TForm1::FormViewDrag(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
  const int dx = x - viewDragAt_.x();
  const int dy = y - viewDragAt_.y();
  viewDragAt_ = QPoint(x, y);
  if (!Framing.Active) return;
  const bool pan =
      buttons == Qt::MiddleButton || (buttons == Qt::LeftButton && modifiers == Qt::ShiftModifier);
  const bool orbit = buttons == Qt::LeftButton && modifiers == Qt::AltModifier;
  if (pan) Framing.PanBy(dx, dy, std::max(1, GLView->height()));
  if (orbit) Framing.OrbitBy(dx, dy);
}

void TForm1::FormMouseWheel(double steps) {
  if (!Framing.Active) FrameLoadedMotions();
  if (Framing.Active) Framing.ZoomBy(steps);
}

void TForm1::Button29Click() { FrameLoadedMotions(); }

void TForm1::CheckBox8Click() { FrameLoadedMotions(); }

void TForm1::FrameLoadedMotions() {
  std::vector<TSkeleton*> motions;
  for (auto& motion : Skeletons) {
    if (motion) motions.push_back(motion.get());
  }
  if (BlendShown && ResultSkeleton && ResultSkeleton->FrameCount > 0) {
    motions.push_back(ResultSkeleton.get());
  }
  if (motions.empty() || IsBusy() || !FreePlayback) return;
  TMotionSample sample = SampleMotions(motions);
  std::vector<Eigen::Vector3d>& world = sample.WorldPoints;
  Floor = FloorUnder(world);
  FloorPlaced = true;
  spreadApart_ = std::max(Floor.Step * 6, 1e-3);
  // Spread figures stand apart: the framing and the floor take their shifted places too.
  if (CheckBox8->isChecked()) {
    const Eigen::Vector3d shift = SpreadOffset(1);
    const size_t count = world.size();
    for (size_t i = 0; i < count; ++i) {
      world.push_back(world[i] + shift);
      world.push_back(world[i] - shift);
    }
    Floor = FloorUnder(world);
  }
  // The framing works in the camera's eye space, so it frames from wherever the camera is.
  const Eigen::Matrix4d camera = CameraMatrix(CameraX, CameraZ, ViewYaw, ViewPitch);
  std::vector<Eigen::Vector3d> eye;
  eye.reserve(world.size());
  for (const Eigen::Vector3d& p : world) eye.push_back((camera * p.homogeneous()).head<3>());
  Framing.FrameBox(eye);
  // The joint spheres of a 170-unit figure keep their size; smaller figures get smaller ones.
  PosePainter->MarkerScale = std::clamp(sample.FigureHeight / 170, 1e-3, 4.0);
}

void TForm1::FormKeyDown(int key) {
  // Only sets a flag, so repeated key events do no harm. The movement itself follows in
  // Timer1Timer.
  if (key == VkLeft) OrbitLeft = true;
  if (key == VkUp) MoveForward = true;
  if (key == VkRight) OrbitRight = true;
  if (key == VkDown) MoveBackward = true;
}

void TForm1::FormKeyUp(int key) {
  if (key == VkLeft) OrbitLeft = false;
  if (key == VkUp) MoveForward = false;
  if (key == VkRight) OrbitRight = false;
  if (key == VkDown) MoveBackward = false;
  // Reacts to the release, not the press. The ordinary window state is restored first, and close()
  // then goes through closeEvent, which stops a running command.
  if (key == VkEscape) {
    SetDisplayMode(0, 0, 0, *this);
    close();
  }
}

void TForm1::FormKeyPress(char key) {
  if (key == 'u') ++GridHeight;
  if (key == 'd') --GridHeight;
  if (key == 'f') Button29Click();
  PlaybackKey(key);
}

bool TForm1::PlaybackKey(char key) {
  // The keys act as the buttons do, and only where the buttons could be pressed.
  if (BitBtn3->isHidden() || !GroupBox1->isEnabled() || IsBusy() || !FreePlayback) return false;
  if (key == ' ') {
    if (timer2Enabled_) {
      BitBtn4Click();
    } else {
      BitBtn3Click();
    }
    return true;
  }
  if (key == ',') BitBtn6Click();
  if (key == '.') BitBtn5Click();
  return key == ',' || key == '.';
}

void TForm1::keyPressEvent(QKeyEvent* event) { ViewKeyPress(event); }
void TForm1::keyReleaseEvent(QKeyEvent* event) { ViewKeyRelease(event); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  // A key an edit field does not use (Up, Down, Escape) would travel on to the window; it
  // stays the field's, so typing in a field never moves the camera or closes the window.
  if (watched == Image1) {
    // Presses and moves on the picture belong to it: they explore the grid, never turn the
    // view.
    const auto* mouse = dynamic_cast<QMouseEvent*>(event);
    const QPoint p = mouse != nullptr ? mouse->position().toPoint() : QPoint();
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      RunHandler([this, p] { Image1MouseDown(p.x(), p.y()); });
    } else if (event->type() == QEvent::MouseMove) {
      RunHandler([this, p] { Image1MouseMove(p.x(), p.y()); });
    } else if (event->type() == QEvent::Leave) {
      blendDisplay_->PointerLeft();
    }
    return QWidget::eventFilter(watched, event);
  }
  const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
  if (key && (watched == Edit1 || watched == Edit2)) {
    watched->event(event);
    // Accepted, or the application would still hand an ignored key on to the parents.
    event->accept();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TForm1::ViewKeyPress(QKeyEvent* event) {
  RunHandler([this, event] {
    if (const int key = VirtualKey(event->key()); key != 0) FormKeyDown(key);
    const QString text = event->text();
    if (text.size() == 1 && text[0].unicode() < 128) {
      FormKeyPress(static_cast<char>(text[0].unicode()));
    }
  });
}

void TForm1::ViewKeyRelease(QKeyEvent* event) {
  if (event->isAutoRepeat()) return;
  RunHandler([this, event] {
    if (const int key = VirtualKey(event->key()); key != 0) FormKeyUp(key);
  });
}

void TForm1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOutDrawingArea();
}

void TForm1::wheelEvent(QWheelEvent* event) {
  if (panel1ScrollBar_->isVisible() && event->position().x() >= panel1ScrollBar_->x()) {
    QCoreApplication::sendEvent(panel1ScrollBar_, event);
    return;
  }
  QWidget::wheelEvent(event);
}

void TForm1::LayOutDrawingArea() {
  const int w = width();
  const int h = height();
  // Panel1 at the right edge (with its scroll bar left of it when the window is lower than
  // the design), the side panel left of them, the drawing area the rest.
  const bool scrolls = h < DesignPanelHeight;
  const int scrollBar = scrolls ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  const int panel = PanelWidth + scrollBar;
  panel1ScrollBar_->setVisible(scrolls);
  panel1ScrollBar_->setRange(0, std::max(0, DesignPanelHeight - h));
  panel1ScrollBar_->setPageStep(std::max(1, h));
  panel1ScrollBar_->setGeometry(std::max(0, w - panel), 0, scrollBar, h);
  Panel1->setGeometry(std::max(0, w - PanelWidth), scrolls ? -panel1ScrollBar_->value() : 0,
                      PanelWidth, std::max(h, DesignPanelHeight));
  Panel3->setGeometry(std::max(0, w - panel - SidePanelWidth), 0, SidePanelWidth, h);
  const QRect area = DrawingArea();
  Panel2->setGeometry(0, std::max(0, area.height() - TimelineHeight), area.width(),
                      std::min(TimelineHeight, area.height()));
  // The grid picture has a band of its own along the drawing area's top, the view below it:
  // it never covers the skeletons.
  const QRect view = ViewArea();
  if (blendDisplay_->HasPictureShown()) {
    blendDisplay_->Fit(QRect(0, 0, area.width(), view.top()).adjusted(4, 4, -4, 0));
  } else {
    blendDisplay_->Fit(QRect());
  }
  QWidget* surface = findChild<QWidget*>(QStringLiteral("GLSurface"));
  if (surface != nullptr) surface->setGeometry(view);
}

// ---- Loading and playback ------------------------------------------------------------------

void TForm1::LoadStartupFiles(const std::vector<std::string>& files) {
  for (size_t slot = 0; slot < files.size() && slot < 2; ++slot) {
    RunHandler([&] { LoadMotion(static_cast<int>(slot), files[slot]); });
  }
}

std::vector<std::string> StartupFileNames(const QStringList& arguments) {
  std::vector<std::string> files;
  for (qsizetype i = 1; i < arguments.size() && i <= 2; ++i) {
    files.push_back(QFileInfo(arguments[i]).absoluteFilePath().toStdString());
  }
  return files;
}

void TForm1::LoadMotion(int slot, const std::string& fileName, bool offerImport) {
  MakeStreamCurrent();
  std::unique_ptr<TSkeleton> skeleton;
  try {
    skeleton = TSkeleton::CreateFromFile(fileName, JointsBox(*windowUi_));
  } catch (const TBvhReadError& error) {
    // The message names the file and the line; a file the import reads is offered to it.
    const std::string where =
        error.Line > 0 ? fileName + ", line " + std::to_string(error.Line) + ": " : std::string();
    const std::string message = where + error.what();
    if (offerImport && error.Line > 0 && CanImportBvhFile(fileName)) {
      if (Services->Ask(message + "\n\nThe file can be converted as \"motionblend import\" "
                                  "does. Import it and load the result?")) {
        ImportMotion(slot, fileName);
      }
      return;
    }
    throw TMessageError(message);
  }
  // A motion without frames has nothing to draw or step: every redraw would fail on it.
  if (!skeleton->Animation || skeleton->Animation->Frames.empty()) {
    throw TMessageError(EmptyMotionMessage(fileName));
  }
  Skeletons[static_cast<size_t>(slot)] = std::move(skeleton);
  MotionFileNames[static_cast<size_t>(slot)] = fileName;
  (slot == 0 ? RadioButton1 : RadioButton2)->setEnabled(true);
  // The blend, the grid and its picture were made from the motion this one replaces.
  blendDisplay_->ClearGridPicture();
  blendDisplay_->HideBlend();
  Label7->clear();
  ShowSlotFiles();
  ShowSelectedFrameText();
  FrameLoadedMotions();
  LayOutDrawingArea();
  // A redraw stopped by an error starts again with the new motion.
  if (redrawStoppedByError_) {
    redrawStoppedByError_ = false;
    Timer1->start();
  }
}

void TForm1::ImportMotion(int slot, const std::string& fileName) {
  const std::string text = ImportBvhFile(fileName);
  const QFileInfo source(QString::fromStdString(fileName));
  // Beside the results ("stream"), never over the source file.
  MakeStreamCurrent();
  const std::string target =
      QDir::current().absoluteFilePath(source.completeBaseName() + "_imported.bvh").toStdString();
  SaveFileAtomically(target, text);
  // The import's own output is never offered for import again.
  LoadMotion(slot, target, false);
}

void TForm1::Button27Click() {
  std::string chosen;
  if (Services->OpenFile(chosen)) ImportMotion(0, chosen);
}

void TForm1::Button28Click() {
  std::string chosen;
  if (Services->OpenFile(chosen)) ImportMotion(1, chosen);
}

void TForm1::Button30Click() {
  if (!ResultSkeleton || ResultSkeleton->FrameCount == 0) {
    ShowMessage("There is no blend to export yet: run \"Compute\" or \"Compute LI\" first");
    return;
  }
  ExportMotion(*ResultSkeleton, "the blend", "blend.glb");
}

void TForm1::Button31Click() {
  if (BlendSelected) {
    Button30Click();
    return;
  }
  const TSkeleton* motion = Skeletons[ActiveMotion].get();
  if (motion == nullptr) {
    ShowMessage("There is no motion in the selected slot to export");
    return;
  }
  const QFileInfo file(QString::fromStdString(MotionFileNames[ActiveMotion]));
  ExportMotion(*motion, file.fileName().toStdString(),
               (file.completeBaseName() + QStringLiteral(".glb")).toStdString());
}

void TForm1::ExportMotion(const TSkeleton& motion, const std::string& what,
                          const std::string& suggested) {
  // The dialog starts in the results folder, where the window writes its other files.
  MakeStreamCurrent();
  const size_t scale = static_cast<size_t>(std::max(0, ComboBox3->currentIndex()));
  const std::string written = ExportMotionAsGltf(
      *Services, motion, what,
      QDir::current().absoluteFilePath(QString::fromStdString(suggested)).toStdString(),
      ExportScales[std::min(scale, ExportScales.size() - 1)]);
  if (written.empty()) return;
  Label15->setText(
      QStringLiteral("Wrote %1").arg(QFileInfo(QString::fromStdString(written)).fileName()));
  Label15->setToolTip(QString::fromStdString(written));
}

void TForm1::ShowSlotFiles() {
  QLabel* labels[2] = {Label10, Label11};
  const char* names[2] = {"First", "Second"};
  for (size_t slot = 0; slot < 2; ++slot) {
    const TSkeleton* motion = Skeletons[slot].get();
    if (motion == nullptr) {
      labels[slot]->setText(QString::fromLatin1(names[slot]) + ": empty");
      continue;
    }
    const QString name = QFileInfo(QString::fromStdString(MotionFileNames[slot])).fileName();
    labels[slot]->setText(QStringLiteral("%1: %2\n%3 frames, %4 s, %5 joints")
                              .arg(QString::fromLatin1(names[slot]), name)
                              .arg(motion->FrameCount)
                              .arg(motion->FrameCount * motion->FrameTime, 0, 'f', 2)
                              .arg(motion->JointCount));
    labels[slot]->setToolTip(QString::fromStdString(MotionFileNames[slot]));
    // The slot's radio button keeps its caption and names its file in its tool tip.
    (slot == 0 ? RadioButton1 : RadioButton2)->setToolTip(name);
  }
}

void TForm1::LoadSlot(int slot, QRadioButton* radio) {
  (void)radio;
  std::string chosen;
  // A cancelled dialog changes nothing.
  if (!Services->OpenFile(chosen)) return;
  LoadMotion(slot, chosen);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && !IsBusy()) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
  std::vector<std::string> files;
  for (const QUrl& url : event->mimeData()->urls()) {
    files.push_back(url.isLocalFile() ? url.toLocalFile().toStdString()
                                      : url.toString().toStdString());
  }
  event->acceptProposedAction();
  RunHandler([this, &files] { FormDragDrop(files); });
}

void TForm1::FormDragDrop(const std::vector<std::string>& files) {
  // Loading is one of the inputs a running command holds on to.
  if (IsBusy() || !GroupBox1->isEnabled() || !FreePlayback) return;
  if (files.empty() || files.size() > 2) {
    ShowMessage(
        "Drop one BVH file (into the selected slot) or two (into the first and the "
        "second slot)");
    return;
  }
  if (files.size() == 1) {
    LoadMotion(ActiveMotion, files[0]);
    return;
  }
  LoadMotion(0, files[0]);
  LoadMotion(1, files[1]);
}

void TForm1::BitBtn1Click() { LoadSlot(0, RadioButton1); }
void TForm1::BitBtn2Click() { LoadSlot(1, RadioButton2); }
void TForm1::RadioButton1Click() {
  ActiveMotion = 0;
  BlendSelected = false;
  blendDisplay_->SelectedFrameChanged();
  ShowSelectedFrameText();
}

void TForm1::RadioButton2Click() {
  ActiveMotion = 1;
  BlendSelected = false;
  blendDisplay_->SelectedFrameChanged();
  ShowSelectedFrameText();
}

void TForm1::RadioButton3Click() {
  BlendSelected = true;
  blendDisplay_->SelectedFrameChanged();
  ShowSelectedFrameText();
}

void TForm1::ShowSelectedFrameText() {
  // The recording pass writes the frame text itself, step by step.
  const TSkeleton* motion = SelectedMotion();
  if (FreePlayback && motion != nullptr) ShowFrameText(motion->CurrentFrame);
}

void TForm1::CheckBox5Click() { DrawScene(); }

TSkeleton* TForm1::SelectedMotion() const { return blendDisplay_->SelectedMotion(); }

bool TForm1::BlendOnScreen() const { return blendDisplay_->BlendOnScreen(); }

void TForm1::TrackBar1Change(int frame) {
  TSkeleton* motion = SelectedMotion();
  if (motion == nullptr || IsBusy() || frame < 0 || frame >= motion->FrameCount) return;
  InterpolatedView = false;
  ShowFrame(*motion, frame);
  ShowFrameText(frame);
  blendDisplay_->SelectedFrameChanged();
  // Each frame the drag passes is shown at once, not at the next tick.
  DrawScene();
}

void TForm1::ComboBox1Change(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(PlaybackSpeeds))) return;
  PlaybackSpeed = PlaybackSpeeds[index];
  // Playing goes on at the new speed (a paused playback resumes at it after the command).
  TSkeleton* motion = SelectedMotion();
  if (FreePlayback && motion != nullptr && !IsBusy()) SetTimer2Interval(*motion);
}

void TForm1::ShowFrameText(int frame) {
  Label1->setText(QStringLiteral("Actual frame = ") + QString::number(frame));
}

void TForm1::SetTimer2Interval(const TSkeleton& motion) {
  // Free playback at the chosen speed; the recording pass at the frame rate (at 1x the
  // division leaves the frame time exactly as it was).
  const double speed = FreePlayback ? PlaybackSpeed : 1.0;
  Timer2->setInterval(Timer2Interval(motion.FrameTime, speed));
  if (timer2Enabled_) StartTimer2();
}

void TForm1::StartTimer2() {
  timer2Enabled_ = true;
  Timer2->start();
}

void TForm1::BitBtn3Click() {
  TSkeleton* motion = SelectedMotion();
  if (motion == nullptr) return;
  SetTimer2Interval(*motion);
  StartTimer2();
}

void TForm1::BitBtn4Click() {
  timer2Enabled_ = false;
  Timer2->stop();
}

void TForm1::BitBtn5Click() {
  TSkeleton* motion = SelectedMotion();
  if (motion == nullptr) return;
  InterpolatedView = false;
  ShowFrameText(StepFrame(*motion, +1));
  blendDisplay_->SelectedFrameChanged();
}

void TForm1::BitBtn6Click() {
  TSkeleton* motion = SelectedMotion();
  if (motion == nullptr) return;
  InterpolatedView = false;
  ShowFrameText(StepFrame(*motion, -1));
  blendDisplay_->SelectedFrameChanged();
}

void TForm1::ShowPlaybackButtons() {
  for (QPushButton* button : {BitBtn3, BitBtn4, BitBtn5, BitBtn6}) button->show();
}

bool TForm1::RecordingStep(TSkeleton& motion) {
  ShowFrameText(StepFrame(motion, +1));
  const size_t length = RowLength(motion);
  TAnimation& animation = *motion.Animation;
  animation.EnsureRow(static_cast<size_t>(std::max(motion.CurrentFrame, 0)), length);
  const auto& rows = animation.FramePositions;
  return motion.FrameCount > 0 && rows.size() >= motion.FrameCount &&
         rows[motion.FrameCount - 1u].size() == length;
}

void TForm1::Timer2Timer() {
  // Free playback plays the selected motion, the blend too; the recording pass its slot.
  TSkeleton* motion = FreePlayback ? SelectedMotion() : Skeletons[ActiveMotion].get();
  if (motion == nullptr) return;
  if (FreePlayback) {
    ShowFrameText(StepFrame(*motion, +1));
    blendDisplay_->SelectedFrameChanged();
    return;
  }
  // The frame about to be left is drawn with storing on first, so no frame is stepped past
  // unrecorded when the step interval is shorter than the redraw's.
  DrawScene();
  if (!RecordingSecond) {
    if (RecordingStep(*motion)) {
      RadioButton2->setChecked(true);
      ActiveMotion = 1;
      RecordingSecond = true;
      if (Skeletons[ActiveMotion]) SetTimer2Interval(*Skeletons[ActiveMotion]);
    }
    return;
  }
  if (RecordingStep(*motion)) EndRecordingPass();
}

// ---- Commands --------------------------------------------------------------------------------

void TForm1::Button17Click() {
  if (!Skeletons[0] || !Skeletons[1]) {
    ShowMessage("Firstly, you must load both animations");
    return;
  }
  if (Skeletons[0]->JointCount != Skeletons[1]->JointCount) {
    ShowMessage("Load another motions, these are not similar");
    return;
  }
  if (CheckBox6->isChecked()) {
    RecordInstantly();
    return;
  }
  // A frame time the step timer cannot keep is named before the pass starts; the pass then
  // plays at the nearest interval it can.
  for (size_t slot = 0; slot < 2; ++slot) {
    const double ms = RoundHalfEven(Skeletons[slot]->FrameTime * 1000);
    if (ms >= MinTimer2Interval && ms <= MaxTimer2Interval) continue;
    ShowMessage("The frame time of " + MotionFileNames[slot] + " (" +
                FloatToStr(Skeletons[slot]->FrameTime) +
                " s) is outside what the recording can play (1 ms to 10 s): it is recorded at " +
                std::to_string(Timer2Interval(Skeletons[slot]->FrameTime, 1)) + " ms a frame");
  }
  Skeletons[0]->CurrentFrame = 0;
  Skeletons[1]->CurrentFrame = 0;
  FreePlayback = false;
  RecordingSecond = false;
  RadioButton1->setChecked(true);
  ActiveMotion = 0;
  SetTimer2Interval(*Skeletons[0]);
  StartTimer2();
  SetRecordingRunning(true);
}

void TForm1::RecordInstantly() {
  // Every frame of both motions at once, at the start-up view, with the rows the played
  // pass stores there (the motion recorded second keeps its last row as zeros) and marked
  // stored as the pass marks them, so that "Compute" takes them.
  RecordFramePositions(*Skeletons[0], false);
  RecordFramePositions(*Skeletons[1], true);
  // Then the state the played pass ends in: both motions at their last frame, the second
  // selected, and the pass's own end.
  for (auto& motion : Skeletons) {
    motion->CurrentFrame = std::max(0, motion->FrameCount - 1);
    motion->Positions.clear();
  }
  RadioButton2->setChecked(true);
  ActiveMotion = 1;
  RecordingSecond = true;
  ShowFrameText(Skeletons[1]->CurrentFrame);
  EndRecordingPass();
}

void TForm1::SetRecordingRunning(bool running) {
  for (QWidget* control : RecordingInputControls()) control->setEnabled(!running);
  // "blended motion" can be chosen again only where a blend is shown.
  RadioButton3->setEnabled(!running && BlendShown);
  blendDisplay_->UpdateTimeline();
}

std::vector<QWidget*> TForm1::RecordingInputControls() const {
  // What would change or read the motions under the pass: loading, a new pass, the blends
  // ("Compute LI" would end the pass), choosing another motion, playing or stepping one.
  // The pass checks the second slot's radio button itself, which a disabled button allows.
  return {BitBtn1,  BitBtn2,  BitBtn3,      BitBtn5,      BitBtn6,   Button17, Button15,
          Button27, Button28, RadioButton1, RadioButton2, CheckBox6, Panel2};
}

std::vector<QWidget*> TForm1::CommandInputControls() const {
  // The inputs a running command holds on to: loading, recording, computing, the weights,
  // the blend's options, the timeline and the speed, and the export.
  return {GroupBox1, GroupBox3, Panel2, GroupBox6, GroupBox7, GroupBox9};
}

void TForm1::EndRecordingPass() {
  SetRecordingRunning(false);
  MouseLookEnabled = true;
  FreePlayback = true;
  Button12->setEnabled(true);
  Button25->setEnabled(true);
  ShowPlaybackButtons();
  BitBtn4Click();
}

void TForm1::Button1Click() {
  TSkeleton* motion = Skeletons[ActiveMotion].get();
  const int frame = motion ? motion->CurrentFrame : 0;
  bool recorded = motion != nullptr && frame >= 2 && frame + 2 < motion->FrameCount;
  for (int f = frame - 2; f <= frame + 2 && recorded; ++f) {
    recorded = motion->Animation->IsRowStored(static_cast<size_t>(f), RowLength(*motion));
  }
  if (!recorded) {
    ShowMessage(
        "5 x PC needs a current frame with two recorded frames before and after it: run "
        "\"Creation of pointclouds\" and step to such a frame");
    return;
  }
  Blending->Clouds[ActiveMotion] = BuildPointCloud(*motion, frame);
  ShowPointClouds = !ShowPointClouds;
}

void TForm1::Button2Click() { ShowJointPoints = !ShowJointPoints; }
void TForm1::Button3Click() { GridVisible = !GridVisible; }
void TForm1::Button4Click() { InterpolatedView = true; }

void TForm1::Button9Click() {
  // The alignment dereferences both clouds, and each is made separately by Button1Click for its
  // own slot.
  if (!Blending->Clouds[0] || !Blending->Clouds[1]) {
    ShowMessage("Rotate needs the point clouds of both motions");
    return;
  }
  Blending->AlignClouds(Alignment);
  // From now on DrawScene shows the second cloud turned and shifted by the alignment.
  CloudsAligned = true;
  ShowMessage("x0 : " + FloatToStr(Alignment.AlignX0) + "; z0 : " + FloatToStr(Alignment.AlignZ0) +
              "; tau : " + FloatToStr(Alignment.AlignTheta));
}

void TForm1::Button10Click() {
  // The distance uses the weights and the transform kept in Alignment, so an alignment must come
  // first; empty weights show there is none.
  if (!Blending->Clouds[0] || !Blending->Clouds[1] || Alignment.PointWeights.empty()) {
    ShowMessage("CIDF needs the point clouds of both motions and an alignment");
    return;
  }
  const double distance =
      Blending->CloudDistance(Alignment.PointWeights, Alignment.AlignTheta, Alignment.AlignX0,
                              Alignment.AlignZ0, *Blending->Clouds[0], *Blending->Clouds[1]);
  ShowMessage("Vzdialenost frejmov je " + FloatToStr(distance));
}

void TForm1::OpenLogForAppend() {
  // Does nothing when the log is still open, or when it could not be opened at start-up and its
  // name was cleared.
  if (LogFile.is_open() || logFileName_.empty()) return;
  LogFile.clear();
  // Append mode keeps what earlier commands wrote; only start-up empties the file.
  LogFile.open(logFileName_, std::ios::out | std::ios::app | std::ios::binary);
}

void TForm1::Button12Click() {
  if (!Skeletons[0] || !Skeletons[1]) {
    ShowMessage("Firstly, both motions must be loaded");
    return;
  }
  CheckSameJointCount(*Skeletons[0], *Skeletons[1]);
  if (!FreePlayback || !IsRecorded(*Skeletons[0]) || !IsRecorded(*Skeletons[1])) {
    ShowMessage(NotRecordedMessage);
    return;
  }
  MakeResultsFolderCurrent();
  OpenLogForAppend();
  TComputeInputs inputs;
  inputs.First = Skeletons[0].get();
  inputs.Second = Skeletons[1].get();
  inputs.FirstFileName = MotionFileNames[0];
  inputs.AreaThresholdText = Edit2->text().toStdString();
  inputs.FramesCountText = Edit1->text().toStdString();
  inputs.GridImageFile = GridPictureName;
  inputs.ResultFile = RegistrationResultName;
  inputs.Log = LogFile.is_open() ? &LogFile : nullptr;
  const TBlendOptions options = ReadBlendOptions();
  inputs.Search = options.Search;
  Settings.Root = options.Root;
  Settings.LockFeet = options.LockFeet;
  Settings.SlerpRotations = options.SlerpRotations;
  Label6->setVisible(true);
  MakeStreamCurrent();
  StartCommand(
      [inputs](TUiServices& ui, const TCancellation& cancel,
               std::unique_ptr<TSkeleton>& result) mutable {
        const TEngineServicesScope scope(*Blending, ui);
        inputs.OnTemplateLoaded = JointsBox(ui);
        inputs.Cancel = &cancel;
        ComputeRegistrationBlend(inputs, *Blending, Alignment, GridPicture, Settings, ui, result);
      },
      [this] {
        Label6->setVisible(false);
        ShowResultQuality();
        blendDisplay_->ShowNewBlend();
      });
}

void TForm1::Button13Click() {
  StartCommand(
      [](TUiServices& ui, const TCancellation& cancel, std::unique_ptr<TSkeleton>&) {
        const TEngineServicesScope scope(*Blending, ui);
        Blending->TimewarpCurve(GridPicture, GridPictureName, ui, &cancel);
      },
      {});
}

void TForm1::Button14Click() {
  TSkeleton* motion = Skeletons[ActiveMotion].get();
  // Saves the active motion, not the blended one, under a relative name in the current directory.
  if (motion != nullptr) motion->SaveToFile("Result.bvh");
}

void TForm1::Button15Click() {
  if (!Skeletons[0] || !Skeletons[1]) {
    ShowMessage("Firstly, you must load both animations");
    return;
  }
  const TBlendOptions options = ReadBlendOptions();
  Settings.Root = options.Root;
  Settings.LockFeet = options.LockFeet;
  Settings.SlerpRotations = options.SlerpRotations;
  if (Settings.Root == TRootMode::First) {
    // The alignment curve compares point clouds of recorded joint positions: a motion the
    // recording pass has not met gets the rows that pass would store ("li --align" records
    // them the same way). The frame on show stays.
    for (int slot = 0; slot < 2; ++slot) {
      TSkeleton& motion = *Skeletons[static_cast<size_t>(slot)];
      if (IsRecorded(motion)) continue;
      const auto shown = motion.CurrentFrame;
      RecordFramePositions(motion, slot == 1);
      motion.CurrentFrame = shown;
    }
  }
  MakeResultsFolderCurrent();
  TLinearBlendInputs inputs;
  inputs.First = Skeletons[0].get();
  inputs.Second = Skeletons[1].get();
  inputs.FirstFileName = MotionFileNames[0];
  inputs.SecondFileName = MotionFileNames[1];
  inputs.OnTemplateLoaded = JointsBox(*windowUi_);
  RunBlendOnWindow([&](std::unique_ptr<TSkeleton>& result) {
    ComputeLinearBlend(inputs, Settings, *windowUi_, result);
  });
  ShowResultQuality();
  ShowPlaybackButtons();
  MouseLookEnabled = true;
  FreePlayback = true;
}

TBlendOptions TForm1::ReadBlendOptions() const {
  TBlendOptions options;
  options.Search = CheckBox1->isChecked() ? TSearchKind::Optimal : TSearchKind::DepthFirst;
  // The root choice lists its modes in the order of RootChoices.
  options.Root = RootChoices[static_cast<size_t>(std::max(0, ComboBox2->currentIndex()))];
  options.LockFeet = CheckBox4->isChecked();
  options.SlerpRotations = CheckBox7->isChecked();
  return options;
}

void TForm1::ShowResultQuality() {
  if (!ResultSkeleton || !Skeletons[0] || !Skeletons[1]) return;
  // On the window's thread, after the command: measuring poses the motions, which only the
  // drawing does otherwise, and it poses them again at the next redraw.
  const auto [first, second, result] =
      MeasureBlendQuality(*Skeletons[0], *Skeletons[1], *ResultSkeleton);
  // The figures of the command line's summary line, in two short lines that fit the panel.
  Label7->setText(QString::fromStdString(
      "skate " + FixedText(first.FootSkate, 3) + " / " + FixedText(second.FootSkate, 3) + " / " +
      FixedText(result.FootSkate, 3) + " H/s\nfast steps " + std::to_string(first.FastSteps) +
      " / " + std::to_string(second.FastSteps) + " / " + std::to_string(result.FastSteps)));
  Label7->setToolTip(QString::fromStdString(QualitySummaryLine(first, second, result)));
  // A result that pops or skates where its sources do not says so in red, with the options
  // that help.
  const std::string warning = QualityWarning(
      first, second, result, {Settings.SlerpRotations, Settings.LockFeet, TFrontEnd::Window});
  if (!warning.empty()) Label7->setText(Label7->text() + "\n" + QString::fromStdString(warning));
  Label7->setStyleSheet(warning.empty() ? QString() : QStringLiteral("color: #c00000"));
}

void TForm1::Button16Click() {
  if (!Skeletons[0] || !Skeletons[1]) {
    ShowMessage("Firstly, both motions must be loaded");
    return;
  }
  TResultOutput output;
  output.TemplateFile = MotionFileNames[0];
  output.ResultFile = RegistrationResultName;
  output.OnTemplateLoaded = JointsBox(*windowUi_);
  RunBlendOnWindow([&](std::unique_ptr<TSkeleton>& result) {
    InterpolateMotionsRC(*Blending, *Skeletons[0], *Skeletons[1], *windowUi_, output, result);
  });
}

void TForm1::RunBlendOnWindow(const std::function<void(std::unique_ptr<TSkeleton>&)>& blend) {
  std::unique_ptr<TSkeleton> result;
  try {
    blend(result);
  } catch (...) {
    KeepResult(std::move(result), false);
    throw;
  }
  KeepResult(std::move(result), true);
}

void TForm1::KeepResult(std::unique_ptr<TSkeleton> result, bool completed) {
  // A blend that made no result leaves the last one as it is (and shown as it was).
  if (!result) return;
  // Each new result replaces the last one, also a result the blend made but did not finish
  // or write; only a completed one is shown.
  ResultSkeleton = std::move(result);
  if (completed) {
    blendDisplay_->ShowNewBlend();
  } else {
    blendDisplay_->HideBlend();
  }
}

namespace {

// The caption is the complement of the stored weight: the button "10%" stores 0.9 and "90%" stores
// 0.1. A fixed weight also switches the translation mode off.
void SetPercentWeight(QLabel* label, double weight, const char* caption) {
  Settings.BlendWeight = weight;
  Settings.TranslationMode = false;
  label->setText(QStringLiteral("Actual weights : ") + QString::fromLatin1(caption));
}

}  // namespace

void TForm1::Button18Click() { SetPercentWeight(Label2, 0.9, "10%"); }
void TForm1::Button19Click() { SetPercentWeight(Label2, 0.7, "30%"); }
void TForm1::Button20Click() { SetPercentWeight(Label2, 0.5, "50%"); }
void TForm1::Button21Click() { SetPercentWeight(Label2, 0.3, "70%"); }
void TForm1::Button22Click() { SetPercentWeight(Label2, 0.1, "90%"); }

void TForm1::Button23Click() {
  // Leaves BlendWeight unchanged, so the last percentage is still stored while the translation
  // mode is on.
  Settings.TranslationMode = true;
  Settings.TranslationReversed = false;
  Settings.TranslationDirect = true;
  Label2->setText(QStringLiteral("Actual weights : translation 1 --> 2"));
}

void TForm1::Button24Click() {
  Settings.TranslationMode = true;
  // The two direction flags are set as opposites in both translation handlers and have to be
  // changed together.
  Settings.TranslationReversed = true;
  Settings.TranslationDirect = false;
  Label2->setText(QStringLiteral("Actual weights : translation 1 --> 2"));
}

void TForm1::Button25Click() {
  Settings.PathIsBSpline = true;
  Label3->setText(QStringLiteral("Path type : B-spline"));
  // The frames count is offered only for the B-spline path, so its field and label follow the path
  // type.
  Edit1->show();
  Label4->show();
}

void TForm1::Button26Click() {
  Settings.PathIsBSpline = false;
  Label3->setText(QStringLiteral("Path type : discreet"));
  Edit1->hide();
  Label4->hide();
}

// ---- Toolkit services, progress and the worker ----------------------------------------------

void TForm1::RunHandler(const std::function<void()>& handler) {
  // Common frame for handlers on the window's thread: a cancellation is swallowed and another
  // standard exception becomes one message box. Exceptions of other types pass through.
  try {
    handler();
  } catch (const TCancelledError&) {
    // A command cancelled by closing the window ends silently.
  } catch (const std::exception& error) {
    ShowMessage(error.what());
  }
}

void TForm1::RunTick(const std::function<void()>& tick, const std::function<void()>& stop) {
  try {
    tick();
  } catch (const std::exception& error) {
    stop();
    ShowMessage(error.what());
  }
}

void TForm1::StopTimer2AfterError() {
  BitBtn4Click();
  SetRecordingRunning(false);
  // A recording pass whose step failed is abandoned: drawing stops storing, and "Compute"
  // keeps refusing until a new pass has met every frame.
  FreePlayback = true;
}

void TForm1::ShowMessage(const std::string& text) { Services->ShowMessage(text); }

bool TForm1::IsBusy() const { return worker_->IsRunning(); }

void TForm1::ShowProgress(const std::string& text) {
  ProgressTexts.push_back(text);
  elapsedTimer_->stop();
  Label6->setText(QString::fromStdString(text));
  Label6->repaint();
  DrawScene();
}

void TForm1::ShowStage(TProgressStage stage) {
  // The grid is replaced from the first stage on and complete at the threshold's.
  if (stage == TProgressStage::Start) blendDisplay_->SetGridOfLoadedMotions(false);
  if (stage == TProgressStage::Threshold) blendDisplay_->SetGridOfLoadedMotions(true);
  ShowProgress(ProgressText(stage));
  // While the path search runs, the label also shows its running time.
  if (stage == TProgressStage::Search) {
    searchText_ = ProgressText(stage);
    searchStart_ = NowInDays();
    elapsedTimer_->start();
  }
}

void TForm1::StartCommand(TCommandWorker::TWork work, std::function<void()> showResults) {
  PauseInputs();
  worker_->Start(std::move(work), [this, showResults](TCommandOutcome outcome) {
    const std::exception_ptr error = outcome.Error;
    // The result it made replaces the last one, also when it failed after making it; a
    // completed blend is shown by showResults, any other is not shown.
    const bool replaced = outcome.Result != nullptr;
    if (replaced) ResultSkeleton = std::move(outcome.Result);
    ResumeInputs(outcome.End);
    if (replaced && outcome.End != TCommandEnd::Completed) blendDisplay_->HideBlend();
    if (outcome.End == TCommandEnd::Cancelled) {
      blendDisplay_->SetGridOfLoadedMotions(false);
      return;
    }
    ShowGridPicture();
    RunHandler([&] {
      if (error) std::rethrow_exception(error);
      if (showResults) showResults();
    });
    // After the no-path box, the blend's status line says what to try.
    if (EndedWith<TNoPathError>(error)) {
      Label7->setText(
          QString::fromStdString(NoPathHint(Blending->Grid, Edit2->text().toStdString())));
    }
  });
}

void TForm1::PauseInputs() {
  // The inputs stay as they are until the command ends: playback and recording pause, and
  // the controls that load, record, compute or change a setting are disabled.
  timer2WasEnabled_ = timer2Enabled_;
  Timer2->stop();
  for (QWidget* control : CommandInputControls()) control->setEnabled(false);
  logSizeAtStart_ = CurrentLogSize();
}

void TForm1::ResumeInputs(TCommandEnd end) {
  elapsedTimer_->stop();
  for (QWidget* control : CommandInputControls()) control->setEnabled(true);
  blendDisplay_->UpdateTimeline();
  // The progress label is emptied however the command ended (done, no path, an error, a
  // refused text), so that no stale "Computing 80%" stays behind.
  Label6->clear();
  if (timer2WasEnabled_) StartTimer2();
  // The log has the grid values of this command; a later "Compute" appends to it.
  if (LogFile.is_open()) LogFile.close();
  if (end == TCommandEnd::Cancelled) TakeLogBack();
}

std::uintmax_t TForm1::CurrentLogSize() const {
  std::error_code failed;
  const std::uintmax_t size =
      logFileName_.empty() ? 0 : std::filesystem::file_size(logFileName_, failed);
  return failed ? 0 : size;
}

void TForm1::TakeLogBack() {
  // A cancelled command writes nothing: grid values it appended to the log are cut off.
  if (logFileName_.empty() || CurrentLogSize() <= logSizeAtStart_) return;
  std::error_code ignored;
  std::filesystem::resize_file(logFileName_, logSizeAtStart_, ignored);
}

void TForm1::ShowGridPicture() {
  blendDisplay_->TakeGridPicture();
  LayOutDrawingArea();
}

bool TForm1::GridOfLoadedMotions() const { return blendDisplay_->GridOfLoadedMotions(); }

void TForm1::Image1MouseDown(int x, int y) { blendDisplay_->ShowCellLine(QPoint(x, y), true); }

void TForm1::Image1MouseMove(int x, int y) { blendDisplay_->ShowCellLine(QPoint(x, y), false); }

QRect TForm1::DrawingArea() const {
  return Panel3 != nullptr ? QRect(0, 0, std::max(0, Panel3->x()), height())
                           : QRect(0, 0, std::max(0, width() - PanelWidth), height());
}

void TForm1::CheckBox3Click() { LayOutDrawingArea(); }

QRect TForm1::ViewArea() const {
  const QRect area = DrawingArea();
  const int height = std::max(0, area.height() - TimelineHeight);
  // The picture's band: at most 40% of the height, as high as the fitted picture and its
  // cell line need.
  int band = 0;
  if (blendDisplay_ && blendDisplay_->HasPictureShown()) {
    const int most = height * 40 / 100;
    band = std::min(most, blendDisplay_->FittedSize(QSize(area.width() - 8, most - 4)).height() +
                              CellLineHeight + 4);
  }
  return QRect(0, band, area.width(), std::max(0, height - band));
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Closing during a command stops it: the grid and the search notice the request, an
  // open box hand-over returns at once, and the command writes nothing more.
  worker_->Cancel();
  Timer1->stop();
  Timer2->stop();
  event->accept();
}

}  // namespace motionblend
