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
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QUrl>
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
#include "motion/MotionQuality.h"
#include "viewer/CommandWorker.h"
#include "viewer/DataFolders.h"
#include "viewer/GLPosePainter.h"
#include "viewer/GLView.h"
#include "viewer/GridPictureMarks.h"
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

namespace {

// Virtual key codes of the keys the window reacts to.
constexpr int VkEscape = 27;
constexpr int VkLeft = 37;
constexpr int VkUp = 38;
constexpr int VkRight = 39;
constexpr int VkDown = 40;

constexpr int PanelWidth = 188;
// The design position of the grid picture on the drawing area.
constexpr int Image1Left = 64;
constexpr int Image1Top = 80;
// The timeline strip along the bottom of the drawing area, and the line under the picture.
constexpr int TimelineHeight = 28;
constexpr int CellLineHeight = 16;
// The playback speeds of ComboBox1, in its order; 1 at start.
constexpr double PlaybackSpeeds[] = {0.25, 0.5, 1, 2};
constexpr int StartSpeedIndex = 2;

double NowInDays() { return QDateTime::currentMSecsSinceEpoch() / 86400000.0; }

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

// True when the command ended because it was cancelled.
bool IsCancelled(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const TCancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

char LocaleDecimalSeparator() {
  const QString point = QLocale().decimalPoint();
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
      return 0;
  }
}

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

// Creates a control of the given kind with its name, caption and design geometry. Buttons
// take no keyboard focus, so that keys stay with the view.
template <typename TControl>
TControl* MakeControl(QWidget* parent, const char* name, const QString& caption, int left, int top,
                      int width, int height) {
  auto* control = new TControl(caption, parent);
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  if constexpr (std::is_base_of_v<QAbstractButton, TControl>) control->setFocusPolicy(Qt::NoFocus);
  return control;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left,
                        int top, int width, int height) {
  return MakeControl<QPushButton>(parent, name, caption, left, top, width, height);
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                  int width, int height) {
  return MakeControl<QLabel>(parent, name, caption, left, top, width, height);
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& caption, int left, int top,
                     int width, int height) {
  return MakeControl<QGroupBox>(parent, name, caption, left, top, width, height);
}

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
  ConnectControls();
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

void TForm1::CreateControls() {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Form1"));
  setGeometry(263, 66, 798, 779);

  GLView = new TGLView();
  QWidget* surface = QWidget::createWindowContainer(GLView, this);
  surface->setObjectName(QStringLiteral("GLSurface"));
  surface->setFocusPolicy(Qt::StrongFocus);

  // The picture control lies on the drawing area; it is shown once it holds a picture (an
  // empty picture control shows nothing of its own).
  Image1 = MakeLabel(this, "Image1", QString(), Image1Left, Image1Top, 513, 505);
  Image1->setAttribute(Qt::WA_NativeWindow);
  Image1->hide();

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAutoFillBackground(true);
  // The design's small dialog font, so that the captions fit the design's control sizes.
  QFont small = Panel1->font();
  small.setPixelSize(11);
  Panel1->setFont(small);
  Panel1->setGeometry(798 - PanelWidth, 0, PanelWidth, 779);
  surface->setGeometry(0, 0, 798 - PanelWidth, 779 - TimelineHeight);

  GroupBox1 = MakeGroup(Panel1, "GroupBox1", QStringLiteral("Control Panel"), 8, 8, 177, 441);
  BitBtn1 = MakeButton(GroupBox1, "BitBtn1", QStringLiteral("L"), 8, 40, 17, 17);
  RadioButton1 = new QRadioButton(QStringLiteral("first motion"), GroupBox1);
  RadioButton1->setObjectName(QStringLiteral("RadioButton1"));
  RadioButton1->setGeometry(29, 41, 88, 17);
  RadioButton1->setChecked(true);
  RadioButton1->setEnabled(false);
  RadioButton1->setFocusPolicy(Qt::NoFocus);
  BitBtn2 = MakeButton(GroupBox1, "BitBtn2", QStringLiteral("L"), 8, 64, 17, 17);
  RadioButton2 = new QRadioButton(QStringLiteral("second motion"), GroupBox1);
  RadioButton2->setObjectName(QStringLiteral("RadioButton2"));
  RadioButton2->setGeometry(29, 63, 100, 17);
  RadioButton2->setEnabled(false);
  RadioButton2->setFocusPolicy(Qt::NoFocus);
  // Above the two slots, below the group's title: the one free row of the group, and in the
  // same group as the slots' buttons, so that checking one unchecks the others.
  RadioButton3 = MakeControl<QRadioButton>(GroupBox1, "RadioButton3",
                                           QStringLiteral("blended motion"), 29, 20, 120, 17);
  RadioButton3->setEnabled(false);

  QStyle* style = QApplication::style();
  BitBtn3 = MakeButton(GroupBox1, "BitBtn3", QString(), 8, 88, 49, 41);
  BitBtn3->setIcon(style->standardIcon(QStyle::SP_MediaPlay));
  BitBtn4 = MakeButton(GroupBox1, "BitBtn4", QString(), 64, 88, 49, 41);
  BitBtn4->setIcon(style->standardIcon(QStyle::SP_MediaStop));
  BitBtn5 = MakeButton(GroupBox1, "BitBtn5", QString(), 8, 136, 49, 41);
  BitBtn5->setIcon(style->standardIcon(QStyle::SP_MediaSeekForward));
  BitBtn6 = MakeButton(GroupBox1, "BitBtn6", QString(), 64, 136, 49, 41);
  BitBtn6->setIcon(style->standardIcon(QStyle::SP_MediaSeekBackward));
  for (QPushButton* button : {BitBtn3, BitBtn4, BitBtn5, BitBtn6}) button->hide();

  Button1 = MakeButton(GroupBox1, "Button1", QStringLiteral("5 x PC"), 86, 184, 75, 25);
  Button4 = MakeButton(GroupBox1, "Button4", QStringLiteral("Lin. Interp."), 8, 216, 75, 25);
  Button2 = MakeButton(GroupBox1, "Button2", QStringLiteral("Point Cloud"), 85, 216, 75, 25);
  Button10 = MakeButton(GroupBox1, "Button10", QStringLiteral("CIDF"), 8, 248, 75, 25);
  Button9 = MakeButton(GroupBox1, "Button9", QStringLiteral("Rotate"), 85, 248, 75, 25);
  Button13 = MakeButton(GroupBox1, "Button13", QStringLiteral("Timewarp Curve"), 8, 312, 153, 25);
  Button14 =
      MakeButton(GroupBox1, "Button14", QStringLiteral("Save resulting motion"), 8, 344, 153, 25);
  Button16 = MakeButton(GroupBox1, "Button16", QStringLiteral("Interpolate motions (RC)"), 8, 408,
                        153, 25);
  for (QPushButton* button :
       {Button1, Button4, Button2, Button10, Button9, Button13, Button14, Button16}) {
    button->hide();
  }

  GroupBox5 = MakeGroup(GroupBox1, "GroupBox5", QStringLiteral("Timewarping"), 8, 184, 161, 193);
  Button17 =
      MakeButton(GroupBox5, "Button17", QStringLiteral("Creation of pointclouds"), 16, 24, 129, 25);
  Button12 = MakeButton(GroupBox5, "Button12", QStringLiteral("Compute"), 16, 56, 129, 25);
  Button12->setEnabled(false);
  Label4 = MakeLabel(GroupBox5, "Label4", QStringLiteral("frames count"), 8, 92, 70, 13);
  Label4->hide();
  Label5 = MakeLabel(GroupBox5, "Label5", QStringLiteral("area threshold"), 80, 92, 80, 13);
  Edit1 = new QLineEdit(QStringLiteral("200"), GroupBox5);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(16, 108, 49, 21);
  Edit1->hide();
  Edit2 = new QLineEdit(QStringLiteral("35"), GroupBox5);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setGeometry(88, 108, 57, 21);
  // Between the edit fields and the path-type row, where it covers no other control.
  CheckBox1 = new QCheckBox(QStringLiteral("optimal path"), GroupBox5);
  CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
  CheckBox1->setGeometry(16, 132, 129, 17);
  CheckBox1->setFocusPolicy(Qt::NoFocus);
  Button26 = MakeButton(GroupBox5, "Button26", QStringLiteral("Discreet"), 104, 152, 49, 17);
  Label3 = MakeLabel(GroupBox5, "Label3", QStringLiteral("Path type : discreet"), 8, 164, 95, 13);
  Button25 = MakeButton(GroupBox5, "Button25", QStringLiteral("B-spline"), 104, 168, 49, 17);
  Button25->setEnabled(false);

  GroupBox4 =
      MakeGroup(GroupBox1, "GroupBox4", QStringLiteral("Linear Interpolation"), 8, 384, 161, 49);
  Button15 = MakeButton(GroupBox4, "Button15", QStringLiteral("Compute LI"), 16, 16, 129, 25);

  GroupBox3 = MakeGroup(Panel1, "GroupBox3", QStringLiteral("Weight Panel"), 8, 456, 177, 121);
  Label2 = MakeLabel(GroupBox3, "Label2", QString(), 8, 28, 165, 13);
  Button18 = MakeButton(GroupBox3, "Button18", QStringLiteral("10%"), 8, 56, 32, 25);
  Button19 = MakeButton(GroupBox3, "Button19", QStringLiteral("30%"), 40, 56, 32, 25);
  Button20 = MakeButton(GroupBox3, "Button20", QStringLiteral("50%"), 72, 56, 32, 25);
  Button21 = MakeButton(GroupBox3, "Button21", QStringLiteral("70%"), 104, 56, 32, 25);
  Button22 = MakeButton(GroupBox3, "Button22", QStringLiteral("90%"), 136, 56, 32, 25);
  Button23 = MakeButton(GroupBox3, "Button23", QStringLiteral("1 --> 2 nepouzivam"), 8, 88, 75, 25);
  Button23->hide();
  Button24 = MakeButton(GroupBox3, "Button24", QStringLiteral("1 --> 2 (rev)"), 48, 88, 85, 25);

  Label1 = MakeLabel(Panel1, "Label1", QString(), 8, 582, 170, 13);

  GroupBox2 = MakeGroup(Panel1, "GroupBox2", QStringLiteral("View"), 8, 614, 177, 83);
  Button5 = MakeButton(GroupBox2, "Button5", QStringLiteral("Inside"), 8, 16, 75, 25);
  Button8 = MakeButton(GroupBox2, "Button8", QStringLiteral("Outside"), 8, 47, 75, 25);
  Button6 = MakeButton(GroupBox2, "Button6", QStringLiteral("Left"), 8, 48, 75, 25);
  Button7 = MakeButton(GroupBox2, "Button7", QStringLiteral("Right"), 88, 48, 75, 25);
  Button6->hide();
  Button7->hide();
  Button3 = MakeButton(GroupBox2, "Button3", QStringLiteral("Grid"), 96, 34, 75, 25);
  // Below "Grid", where the view group has room.
  CheckBox3 = MakeControl<QCheckBox>(GroupBox2, "CheckBox3", QStringLiteral("grid picture"), 88, 62,
                                     85, 17);
  CheckBox3->setChecked(true);
  // Above "Grid", beside "Inside": the view's other toggles are here.
  CheckBox5 =
      MakeControl<QCheckBox>(GroupBox2, "CheckBox5", QStringLiteral("show blend"), 88, 16, 85, 17);
  CheckBox5->setChecked(true);
  // Between the frame text and the View group.
  CheckBox6 = MakeControl<QCheckBox>(Panel1, "CheckBox6", QStringLiteral("instant recording"), 8,
                                     597, 114, 16);
  // Beside "instant recording", the panel's last free place.
  CheckBox7 =
      MakeControl<QCheckBox>(Panel1, "CheckBox7", QStringLiteral("slerp"), 124, 597, 60, 16);

  // Below the View group, above the progress label: clear of every other control.
  CheckBox2 =
      MakeControl<QCheckBox>(Panel1, "CheckBox2", QStringLiteral("aligned blend"), 8, 700, 94, 17);
  CheckBox4 =
      MakeControl<QCheckBox>(Panel1, "CheckBox4", QStringLiteral("lock feet"), 104, 700, 78, 17);
  Label7 = MakeLabel(Panel1, "Label7", QString(), 8, 718, 176, 26);
  Label7->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  Label6 = MakeLabel(Panel1, "Label6", QString(), 8, 744, 176, 48);
  QFont bold = Label6->font();
  bold.setBold(true);
  bold.setPixelSize(19);
  Label6->setFont(bold);
  Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  CreateTimeline(small);

  // The line under the grid picture lies on the drawing area like the picture.
  Label9 = MakeLabel(this, "Label9", QString(), Image1Left, Image1Top, 240, CellLineHeight);
  Label9->setAttribute(Qt::WA_NativeWindow);
  Label9->setAutoFillBackground(true);
  Label9->setFont(small);
  Label9->hide();
  Image1->setMouseTracking(true);

  Timer1 = new QTimer(this);
  Timer1->setObjectName(QStringLiteral("Timer1"));
  Timer1->setInterval(20);
  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  elapsedTimer_ = new QTimer(this);
  elapsedTimer_->setInterval(250);
}

void TForm1::CreateTimeline(const QFont& font) {
  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setAutoFillBackground(true);
  Panel2->setFont(font);
  auto* layout = new QHBoxLayout(Panel2);
  layout->setContentsMargins(8, 2, 8, 2);
  TrackBar1 = new QSlider(Qt::Horizontal, Panel2);
  TrackBar1->setObjectName(QStringLiteral("TrackBar1"));
  // The view keeps the keys (the arrows move the camera).
  TrackBar1->setFocusPolicy(Qt::NoFocus);
  TrackBar1->setEnabled(false);
  Label8 = new QLabel(Panel2);
  Label8->setObjectName(QStringLiteral("Label8"));
  Label8->setMinimumWidth(150);
  ComboBox1 = new QComboBox(Panel2);
  ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
  ComboBox1->setFocusPolicy(Qt::NoFocus);
  for (const char* speed : {"0.25×", "0.5×", "1×", "2×"})
    ComboBox1->addItem(QString::fromUtf8(speed));
  ComboBox1->setCurrentIndex(StartSpeedIndex);
  layout->addWidget(TrackBar1, 1);
  layout->addWidget(Label8);
  layout->addWidget(ComboBox1);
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
    if (!updatingTimeline_) RunHandler([this, frame] { TrackBar1Change(frame); });
  });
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
    FormMouseDown(p.x(), p.y());
  };
  GLView->OnMouseMove = [this](QMouseEvent* event) {
    const QPoint p = event->position().toPoint();
    FormMouseMove(event->buttons(), event->modifiers() & ~Qt::KeypadModifier, p.x(), p.y());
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
    BeginScene(CameraX, CameraZ, ViewYaw, ViewPitch);
  }
  DrawSkeletons(gl ? PosePainter : nullptr);
  if (!gl) return;
  if (GridVisible) DrawFloorGrid(static_cast<float>(GridHeight));
  DrawSelectedJointPoints();
  DrawClouds();
  GLView->SwapBuffers();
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
    ResultSkeleton->DepthOffset = CameraZ;
    ResultSkeleton->DrawPose(ResultSkeleton->CurrentFrame, 0, 255, 0, true, camera, painter);
  }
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
  UpdateTimeline();
}

void TForm1::FormResize(int width, int height) {
  if (GLView->MakeCurrent()) SetViewportToSurface(width, height);
}

void TForm1::FormMouseDown(int x, int y) {
  if (!MouseLookEnabled) return;
  DragStartX = x;
  DragStartY = y;
}

void TForm1::FormMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x,
                           int y) {
  if (!MouseLookEnabled || buttons != Qt::LeftButton || modifiers != Qt::NoModifier) return;
  ViewYaw = static_cast<float>(DragStartX - x);
  ViewPitch = static_cast<float>(DragStartY - y);
}

void TForm1::FormKeyDown(int key) {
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
  if (key == VkEscape) {
    SetDisplayMode(0, 0, 0, *this);
    close();
  }
}

void TForm1::FormKeyPress(char key) {
  if (key == 'u') ++GridHeight;
  if (key == 'd') --GridHeight;
  PlaybackKey(key);
}

bool TForm1::PlaybackKey(char key) {
  // The keys act as the buttons do, and only where the buttons could be pressed.
  if (BitBtn3->isHidden() || !GroupBox1->isEnabled() || IsBusy()) return false;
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
      Label9->setText(clickedCellLine_);
      Label9->setVisible(!clickedCellLine_.isEmpty() && !Image1->isHidden());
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
  const int w = width();
  const int h = height();
  QWidget* surface = GLView ? findChild<QWidget*>(QStringLiteral("GLSurface")) : nullptr;
  if (surface != nullptr) surface->setGeometry(ViewArea());
  const QRect area = DrawingArea();
  Panel2->setGeometry(0, std::max(0, area.height() - TimelineHeight), area.width(),
                      std::min(TimelineHeight, area.height()));
  Panel1->setGeometry(std::max(0, w - PanelWidth), 0, PanelWidth, h);
  FitGridPicture();
  Image1->raise();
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

void TForm1::LoadMotion(int slot, const std::string& fileName) {
  MakeStreamCurrent();
  auto skeleton = TSkeleton::CreateFromFile(fileName, JointsBox(*windowUi_));
  // A motion without frames has nothing to draw or step: every redraw would fail on it.
  if (!skeleton->Animation || skeleton->Animation->Frames.empty()) {
    throw TMessageError(EmptyMotionMessage(fileName));
  }
  Skeletons[static_cast<size_t>(slot)] = std::move(skeleton);
  MotionFileNames[static_cast<size_t>(slot)] = fileName;
  (slot == 0 ? RadioButton1 : RadioButton2)->setEnabled(true);
  // The blend and the grid were made from the motion this one replaces.
  gridOfLoadedMotions_ = false;
  clickedCellLine_.clear();
  Label9->clear();
  HideBlend();
  // A redraw stopped by an error starts again with the new motion.
  if (redrawStoppedByError_) {
    redrawStoppedByError_ = false;
    Timer1->start();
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
  if (IsBusy() || !GroupBox1->isEnabled()) return;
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
  SelectedFrameChanged();
}

void TForm1::RadioButton2Click() {
  ActiveMotion = 1;
  BlendSelected = false;
  SelectedFrameChanged();
}

void TForm1::RadioButton3Click() {
  BlendSelected = true;
  SelectedFrameChanged();
}

void TForm1::CheckBox5Click() { DrawScene(); }

TSkeleton* TForm1::SelectedMotion() const {
  if (BlendSelected) return BlendShown ? ResultSkeleton.get() : nullptr;
  return ActiveMotion < Skeletons.size() ? Skeletons[ActiveMotion].get() : nullptr;
}

bool TForm1::BlendOnScreen() const {
  return BlendShown && ResultSkeleton && ResultSkeleton->FrameCount > 0 && CheckBox5->isChecked() &&
         !IsBusy();
}

void TForm1::ShowNewBlend() {
  if (!ResultSkeleton || ResultSkeleton->FrameCount == 0) return;
  BlendShown = true;
  ResultSkeleton->CurrentFrame = 0;
  ResultSkeleton->Positions.clear();
  RadioButton3->setEnabled(true);
  SelectedFrameChanged();
}

void TForm1::HideBlend() {
  BlendShown = false;
  RadioButton3->setEnabled(false);
  // The slot selected before the blend is selected again (its click clears BlendSelected).
  if (RadioButton3->isChecked())
    (ActiveMotion == 0 ? RadioButton1 : RadioButton2)->setChecked(true);
  BlendSelected = false;
  SelectedFrameChanged();
}

void TForm1::SelectedFrameChanged() {
  PoseSourcesAtBlendFrame();
  UpdateTimeline();
  ShowMarkedGridPicture();
}

void TForm1::PoseSourcesAtBlendFrame() {
  if (!BlendSelected || !BlendShown || !ResultSkeleton || IsBusy()) return;
  const auto& sources = ResultSkeleton->Animation->SourceFrames;
  const int frame = ResultSkeleton->CurrentFrame;
  if (frame < 0 || static_cast<size_t>(frame) >= sources.size()) return;
  for (size_t slot = 0; slot < 2; ++slot) {
    TSkeleton* source = Skeletons[slot].get();
    const int sourceFrame = sources[static_cast<size_t>(frame)][slot];
    if (source == nullptr || sourceFrame < 0 || sourceFrame >= source->FrameCount) continue;
    source->CurrentFrame = sourceFrame;
    source->Positions.clear();
  }
}

void TForm1::UpdateTimeline() {
  const TSkeleton* motion = SelectedMotion();
  updatingTimeline_ = true;
  if (motion == nullptr || motion->FrameCount == 0) {
    TrackBar1->setEnabled(false);
    Label8->clear();
  } else {
    TrackBar1->setEnabled(!IsBusy());
    TrackBar1->setRange(0, motion->FrameCount - 1);
    TrackBar1->setValue(motion->CurrentFrame);
    Label8->setText(QString::asprintf("frame %d / %d   %.2f s", motion->CurrentFrame,
                                      int(motion->FrameCount),
                                      motion->CurrentFrame * motion->FrameTime));
  }
  updatingTimeline_ = false;
}

void TForm1::TrackBar1Change(int frame) {
  TSkeleton* motion = SelectedMotion();
  if (motion == nullptr || IsBusy() || frame < 0 || frame >= motion->FrameCount) return;
  InterpolatedView = false;
  motion->CurrentFrame = frame;
  ShowFrameText(frame);
  motion->Positions.clear();
  SelectedFrameChanged();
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
  Timer2->setInterval(static_cast<int>(RoundHalfEven(motion.FrameTime * 1000 / speed)));
  if (timer2Enabled_) StartTimer2();
}

void TForm1::StartTimer2() {
  timer2Enabled_ = true;
  // An interval of 0 gives no ticks.
  if (Timer2->interval() > 0) {
    Timer2->start();
  } else {
    Timer2->stop();
  }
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
  ++motion->CurrentFrame;
  ShowFrameText(motion->CurrentFrame);
  motion->Positions.clear();
  if (motion->CurrentFrame == motion->FrameCount) motion->CurrentFrame = 0;
  SelectedFrameChanged();
}

void TForm1::BitBtn6Click() {
  TSkeleton* motion = SelectedMotion();
  if (motion == nullptr) return;
  InterpolatedView = false;
  --motion->CurrentFrame;
  ShowFrameText(motion->CurrentFrame);
  motion->Positions.clear();
  if (motion->CurrentFrame == -1) motion->CurrentFrame = motion->FrameCount - 1;
  SelectedFrameChanged();
}

void TForm1::ShowPlaybackButtons() {
  for (QPushButton* button : {BitBtn3, BitBtn4, BitBtn5, BitBtn6}) button->show();
}

bool TForm1::RecordingStep(TSkeleton& motion) {
  ++motion.CurrentFrame;
  ShowFrameText(motion.CurrentFrame);
  if (motion.CurrentFrame == motion.FrameCount) motion.CurrentFrame = 0;
  const size_t length = RowLength(motion);
  TAnimation& animation = *motion.Animation;
  animation.EnsureRow(static_cast<size_t>(std::max(motion.CurrentFrame, 0)), length);
  motion.Positions.clear();
  const auto& rows = animation.FramePositions;
  return motion.FrameCount > 0 && rows.size() >= motion.FrameCount &&
         rows[motion.FrameCount - 1u].size() == length;
}

void TForm1::Timer2Timer() {
  // Free playback plays the selected motion, the blend too; the recording pass its slot.
  TSkeleton* motion = FreePlayback ? SelectedMotion() : Skeletons[ActiveMotion].get();
  if (motion == nullptr) return;
  if (FreePlayback) {
    ++motion->CurrentFrame;
    ShowFrameText(motion->CurrentFrame);
    motion->Positions.clear();
    if (motion->CurrentFrame == motion->FrameCount) motion->CurrentFrame = 0;
    SelectedFrameChanged();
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
  Skeletons[0]->CurrentFrame = 0;
  Skeletons[1]->CurrentFrame = 0;
  FreePlayback = false;
  RecordingSecond = false;
  RadioButton1->setChecked(true);
  ActiveMotion = 0;
  SetTimer2Interval(*Skeletons[0]);
  StartTimer2();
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

void TForm1::EndRecordingPass() {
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
  if (!Blending->Clouds[0] || !Blending->Clouds[1]) {
    ShowMessage("Rotate needs the point clouds of both motions");
    return;
  }
  Blending->AlignClouds(Alignment);
  CloudsAligned = true;
  ShowMessage("x0 : " + FloatToStr(Alignment.AlignX0) + "; z0 : " + FloatToStr(Alignment.AlignZ0) +
              "; tau : " + FloatToStr(Alignment.AlignTheta));
}

void TForm1::Button10Click() {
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
  if (LogFile.is_open() || logFileName_.empty()) return;
  LogFile.clear();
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
  inputs.Search = CheckBox1->isChecked() ? TSearchKind::Optimal : TSearchKind::DepthFirst;
  Settings.AlignedBlend = CheckBox2->isChecked();
  Settings.LockFeet = CheckBox4->isChecked();
  Settings.SlerpRotations = CheckBox7->isChecked();
  Label6->setVisible(true);
  MakeStreamCurrent();
  StartCommand(
      [inputs](TUiServices& ui, const TCancellation& cancel) mutable {
        const TEngineServicesScope scope(*Blending, ui, cancel);
        inputs.OnTemplateLoaded = JointsBox(ui);
        ComputeRegistrationBlend(inputs, *Blending, Alignment, GridPicture, Settings, ui,
                                 ResultSkeleton);
      },
      [this] {
        Label6->setVisible(false);
        ShowResultQuality();
        ShowNewBlend();
      });
}

void TForm1::Button13Click() {
  StartCommand(
      [](TUiServices& ui, const TCancellation& cancel) {
        const TEngineServicesScope scope(*Blending, ui, cancel);
        Blending->TimewarpCurve(GridPicture, GridPictureName, ui);
      },
      {});
}

void TForm1::Button14Click() {
  TSkeleton* motion = Skeletons[ActiveMotion].get();
  if (motion != nullptr) motion->SaveToFile("Result.bvh");
}

void TForm1::Button15Click() {
  if (!Skeletons[0] || !Skeletons[1]) {
    ShowMessage("Firstly, you must load both animations");
    return;
  }
  Settings.AlignedBlend = CheckBox2->isChecked();
  Settings.LockFeet = CheckBox4->isChecked();
  Settings.SlerpRotations = CheckBox7->isChecked();
  if (Settings.AlignedBlend) {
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
  TLinearBlendInputs inputs;
  inputs.First = Skeletons[0].get();
  inputs.Second = Skeletons[1].get();
  inputs.FirstFileName = MotionFileNames[0];
  inputs.SecondFileName = MotionFileNames[1];
  inputs.OnTemplateLoaded = JointsBox(*windowUi_);
  RunBlendOnWindow([&] { ComputeLinearBlend(inputs, Settings, *windowUi_, ResultSkeleton); });
  ShowResultQuality();
  ShowPlaybackButtons();
  MouseLookEnabled = true;
  FreePlayback = true;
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
  RunBlendOnWindow([&] {
    InterpolateMotionsRC(*Blending, *Skeletons[0], *Skeletons[1], *windowUi_, output,
                         ResultSkeleton);
  });
}

void TForm1::RunBlendOnWindow(const std::function<void()>& blend) {
  const TSkeleton* before = ResultSkeleton.get();
  try {
    blend();
  } catch (...) {
    // A result made but not finished (or not written) is not shown.
    if (ResultSkeleton.get() != before) HideBlend();
    throw;
  }
  ShowNewBlend();
}

namespace {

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
  Settings.TranslationMode = true;
  Settings.TranslationReversed = false;
  Settings.TranslationDirect = true;
  Label2->setText(QStringLiteral("Actual weights : translation 1 --> 2"));
}

void TForm1::Button24Click() {
  Settings.TranslationMode = true;
  Settings.TranslationReversed = true;
  Settings.TranslationDirect = false;
  Label2->setText(QStringLiteral("Actual weights : translation 1 --> 2"));
}

void TForm1::Button25Click() {
  Settings.PathIsBSpline = true;
  Label3->setText(QStringLiteral("Path type : B-spline"));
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
  if (stage == TProgressStage::Start) gridOfLoadedMotions_ = false;
  if (stage == TProgressStage::Threshold) gridOfLoadedMotions_ = true;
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
  worker_->Start(std::move(work), [this, showResults](std::exception_ptr error) {
    ResumeInputs(error);
    // A blend that failed after it replaced the result leaves a result that is not shown.
    if (error && ResultSkeleton.get() != resultAtStart_) HideBlend();
    if (IsCancelled(error)) {
      gridOfLoadedMotions_ = false;
      return;
    }
    ShowGridPicture();
    RunHandler([&] {
      if (error) std::rethrow_exception(error);
      if (showResults) showResults();
    });
  });
}

void TForm1::PauseInputs() {
  // The inputs stay as they are until the command ends: playback and recording pause, and
  // the controls that load, record, compute or change a setting are disabled.
  timer2WasEnabled_ = timer2Enabled_;
  Timer2->stop();
  GroupBox1->setEnabled(false);
  GroupBox3->setEnabled(false);
  Panel2->setEnabled(false);
  CheckBox6->setEnabled(false);
  // The worker may replace the result: it is not drawn meanwhile.
  resultAtStart_ = ResultSkeleton.get();
  logSizeAtStart_ = CurrentLogSize();
}

void TForm1::ResumeInputs(const std::exception_ptr& error) {
  elapsedTimer_->stop();
  GroupBox1->setEnabled(true);
  GroupBox3->setEnabled(true);
  CheckBox6->setEnabled(true);
  Panel2->setEnabled(true);
  UpdateTimeline();
  // The progress label is emptied however the command ended (done, no path, an error, a
  // refused text), so that no stale "Computing 80%" stays behind.
  Label6->clear();
  if (timer2WasEnabled_) StartTimer2();
  // The log has the grid values of this command; a later "Compute" appends to it.
  if (LogFile.is_open()) LogFile.close();
  if (IsCancelled(error)) TakeLogBack();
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
  if (GridPicture.Width <= 0 || GridPicture.Height <= 0) return;
  const QImage image(GridPicture.Pixels.data(), GridPicture.Width, GridPicture.Height,
                     3 * GridPicture.Width, QImage::Format_RGB888);
  gridPixmap_ = QPixmap::fromImage(image.copy());
  FitGridPicture();
}

void TForm1::FitGridPicture() {
  if (gridPixmap_.isNull()) return;
  // The picture's box starts at its design position and ends at the drawing area's right
  // and bottom edges, so it never covers the control panel. A larger picture is shown scaled
  // down to fit, keeping its aspect; the saved grid.bmp keeps one pixel per cell.
  // It ends above the timeline, leaving a line for the cell text below it.
  const QRect area = ViewArea();
  const QSize room(std::max(1, area.right() + 1 - Image1Left),
                   std::max(1, area.bottom() + 1 - CellLineHeight - Image1Top));
  QPixmap shown = gridPixmap_;
  if (shown.width() > room.width() || shown.height() > room.height()) {
    shown = gridPixmap_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  fittedPixmap_ = shown;
  Image1->setGeometry(Image1Left, Image1Top, shown.width(), shown.height());
  ShowMarkedGridPicture();
  Image1->setVisible(CheckBox3->isChecked());
  Image1->raise();
  // The cell line under the picture, inside the drawing area.
  Label9->setGeometry(Image1Left, Image1Top + shown.height(), std::max(shown.width(), 240),
                      CellLineHeight);
  Label9->setVisible(CheckBox3->isChecked() && !Label9->text().isEmpty());
  Label9->raise();
}

void TForm1::ShowMarkedGridPicture() {
  if (fittedPixmap_.isNull()) return;
  const QSize picture = gridPixmap_.size();
  const TSkeleton* blend = ResultSkeleton.get();
  const bool marked =
      BlendSelected && BlendShown && blend != nullptr && GridOfLoadedMotions() &&
      blend->CurrentFrame >= 0 &&
      static_cast<size_t>(blend->CurrentFrame) < blend->Animation->SourceFrames.size();
  if (!marked) {
    Image1->setPixmap(fittedPixmap_);
    return;
  }
  const auto& pair = blend->Animation->SourceFrames[static_cast<size_t>(blend->CurrentFrame)];
  Image1->setPixmap(MarkPair(fittedPixmap_, TGridPair{pair[0], pair[1]}, picture));
}

bool TForm1::GridOfLoadedMotions() const {
  if (!gridOfLoadedMotions_ || IsBusy() || !Skeletons[0] || !Skeletons[1]) return false;
  // The grid's rows are the second motion's frames, its columns the first's; the picture
  // has one pixel per cell, x the row and y the column.
  const TIntGrid& grid = Blending->Grid;
  return grid.Rows == Skeletons[1]->FrameCount && grid.Cols == Skeletons[0]->FrameCount &&
         gridPixmap_.width() == grid.Rows && gridPixmap_.height() == grid.Cols;
}

bool TForm1::ShowGridCellLine(int x, int y, bool pose) {
  if (!GridOfLoadedMotions()) return false;
  const std::optional<TGridPair> pair =
      PairAtPixel(QPoint(x, y), fittedPixmap_.size(), gridPixmap_.size());
  if (!pair) return false;
  const QString line = QString::fromStdString(GridPairText(*pair, Blending->Grid));
  Label9->setText(line);
  Label9->setVisible(!Image1->isHidden());
  if (!pose) return true;
  clickedCellLine_ = line;
  const int frames[2] = {pair->First, pair->Second};
  for (size_t slot = 0; slot < 2; ++slot) {
    TSkeleton& motion = *Skeletons[slot];
    InterpolatedView = false;
    motion.CurrentFrame = frames[slot];
    motion.Positions.clear();
  }
  UpdateTimeline();
  DrawScene();
  return true;
}

void TForm1::Image1MouseDown(int x, int y) { ShowGridCellLine(x, y, true); }

void TForm1::Image1MouseMove(int x, int y) { ShowGridCellLine(x, y, false); }

QRect TForm1::DrawingArea() const {
  return QRect(0, 0, std::max(0, width() - PanelWidth), height());
}

void TForm1::CheckBox3Click() { FitGridPicture(); }

QRect TForm1::ViewArea() const {
  const QRect area = DrawingArea();
  return QRect(0, 0, area.width(), std::max(0, area.height() - TimelineHeight));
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
