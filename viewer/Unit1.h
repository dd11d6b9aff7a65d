#pragma once

#include <array>

#include <QPixmap>
#include <QRect>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blending/BlendSettings.h"
#include "blending/RegistrationBlend.h"
#include "comparison/MotionBlending.h"
#include "motion/FileBVH.h"
#include "viewer/CommandWorker.h"
#include "viewer/ViewFraming.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QScrollBar;
class QSlider;
class QTimer;

namespace motionblend {

class TBlendDisplay;
class TGLView;
class TGLPosePainter;
class TToolkitServices;

// ---- Module state of the main window ---------------------------------------------------
// Every handler and workflow reads and writes these directly, on the window's thread; a
// command running on the worker thread reads the motions and owns Blending, the alignment,
// the picture, the settings and the result while the window only draws.

// Slot 0 the first motion, slot 1 the second; null until loaded.
extern std::vector<std::unique_ptr<TSkeleton>> Skeletons;
// The full name of the file each slot was loaded from.
extern std::vector<std::string> MotionFileNames;
// The selected slot (0 or 1): drawn blue, stepped and played, used for "5 x PC". While the
// blended motion is selected (BlendSelected) it keeps the slot selected before.
extern uint8_t ActiveMotion;
// The registration engine, created at start-up.
extern std::unique_ptr<TBlending> Blending;
// The last blended motion; drawn in green beside the two motions while BlendShown.
extern std::unique_ptr<TSkeleton> ResultSkeleton;
// ResultSkeleton is a blend that ended well and no motion has been loaded since: it is
// drawn (while "show blend" is on) and "blended motion" can select it.
extern bool BlendShown;
// "blended motion" is checked: playback, the step buttons and the timeline act on
// ResultSkeleton, and every change of its frame poses both motions at its source frames.
extern bool BlendSelected;
// The speed of free playback: 0.25, 0.5, 1 or 2 times the selected motion's frame rate
// (1 at start). The recording pass always plays at the frame rate.
extern double PlaybackSpeed;
// The log of the grid values, "subor.txt" in the start-up folder.
extern std::ofstream LogFile;
// Camera: translate(CameraX, 0, CameraZ), then turn by -ViewYaw about y and -ViewPitch
// about x (degrees).
extern float CameraX, CameraZ, ViewYaw, ViewPitch;
// The view's framing (target, scale, zoom, orbit, pan), applied after the camera in the
// projection: the camera variables above and the positions the recording captures never
// change because of it. Framed on every load, by "f" and by "Frame all".
extern TViewFraming Framing;
// The floor under the loaded motions (set with the framing): the floor grid is drawn at
// Floor.Height + GridHeight, centred on the motions, once FloorPlaced.
extern TFloorPlacement Floor;
extern bool FloorPlaced;
// Pointer position at the last press on the drawing surface, pixels.
extern int DragStartX, DragStartY;
// Height of the floor grid.
extern int GridHeight;
extern bool GridVisible;
// Camera motions held by keys or view buttons.
extern bool MoveForward, MoveBackward, OrbitLeft, OrbitRight;
// A left-button drag turns the view only when true.
extern bool MouseLookEnabled;
// Draw each motion with the in-between pose of the current and the next frame.
extern bool InterpolatedView;
// Draw the stored joint positions of the selected motion's current frame.
extern bool ShowJointPoints;
// Draw the two point clouds of Blending; the second moved by the alignment when aligned.
extern bool ShowPointClouds, CloudsAligned;
// true: Timer2 loops the selected motion and drawing stores nothing; false: a recording
// pass runs and every drawn frame's joint positions are stored.
extern bool FreePlayback;
// The recording pass has finished the first motion and records the second.
extern bool RecordingSecond;
// AlignTheta, AlignX0, AlignZ0 and PointWeights.
extern TAlignmentState Alignment;
// BlendWeight, TranslationMode, TranslationReversed, TranslationDirect, PathIsBSpline.
extern TBlendSettings Settings;
// The bitmap of the picture control Image1: the distance grid of the last "Compute".
extern TRgbImage GridPicture;

// The message of "Compute" when a motion has not been recorded by the last recording pass.
inline constexpr const char* NotRecordedMessage =
    "The motions have not been recorded yet: run \"Creation of pointclouds\" first";

// The blend's options as the window's check boxes set them, for "Compute" and "Compute LI".
struct TBlendOptions {
  // The cheapest-path search ("optimal path") instead of the depth-first one.
  TSearchKind Search = TSearchKind::DepthFirst;
  // The "root" choice, "lock feet" and "slerp" (TBlendSettings); they start trusted.
  TRootMode Root = TRootMode::Path;
  bool LockFeet = true;
  bool SlerpRotations = true;
};

// The modes of the "root" choice (ComboBox2), in the order it lists them: "path", "stored",
// "first".
inline constexpr std::array<TRootMode, 3> RootChoices = {TRootMode::Path, TRootMode::Stored,
                                                         TRootMode::First};

// The message of a load refused because the file's motion has no frames ("Frames: 0"): the
// slot keeps what it held.
std::string EmptyMotionMessage(const std::string& fileName);

// The main window: the OpenGL view with the control panel on its right edge. Controls are
// named as in the window's layout; handlers by control and event.
class TForm1 : public QWidget {
 public:
  // Builds the controls and runs FormCreate. services null: the Qt message box and file
  // dialog.
  explicit TForm1(TToolkitServices* services = nullptr);
  ~TForm1() override;

  // ---- Controls ----
  QWidget* Panel1;
  QLabel* Image1;
  QGroupBox *GroupBox1, *GroupBox2, *GroupBox3, *GroupBox4, *GroupBox5;
  QPushButton *BitBtn1, *BitBtn2, *BitBtn3, *BitBtn4, *BitBtn5, *BitBtn6;
  QRadioButton *RadioButton1, *RadioButton2;
  // "blended motion": selects the blended motion (BlendSelected); enabled while a blend is
  // shown. Above the two slots, in the same group, so that the three are exclusive.
  QRadioButton* RadioButton3;
  QPushButton *Button1, *Button2, *Button3, *Button4, *Button5, *Button6, *Button7, *Button8,
      *Button9, *Button10, *Button12, *Button13, *Button14, *Button15, *Button16, *Button17,
      *Button18, *Button19, *Button20, *Button21, *Button22, *Button23, *Button24, *Button25,
      *Button26;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6;
  QLineEdit *Edit1, *Edit2;
  // "optimal path": "Compute" runs the cheapest-path search instead of the depth-first one.
  QCheckBox* CheckBox1;
  // The "root" choice of "Compute" and "Compute LI" (TBlendSettings::Root, RootChoices):
  // "path" (at start), "stored" or "first" (the second motion moved onto the first's path).
  QComboBox* ComboBox2;
  // "grid picture" (on at start, in the side panel's View): shows or hides the grid picture
  // Image1 in its band above the view.
  QCheckBox* CheckBox3;
  // "lock feet": "Compute" and "Compute LI" plant the result's feet footstep by footstep
  // (TBlendSettings::LockFeet). On at start.
  QCheckBox* CheckBox4;
  // "show blend" (on at start), in the side panel's View: draws or hides the blended motion.
  QCheckBox* CheckBox5;
  // "instant recording" (off at start): "Creation of pointclouds" records every frame of
  // both motions at once, without playing them, and ends the pass as the played one does.
  QCheckBox* CheckBox6;
  // "slerp" (on at start): "Compute" and "Compute LI" blend joint rotations as rotations
  // (TBlendSettings::SlerpRotations) instead of angle by angle.
  QCheckBox* CheckBox7;
  // The timeline, a strip along the bottom of the drawing area below the view: TrackBar1,
  // Label8 and ComboBox1.
  QWidget* Panel2;
  // The selected motion's frame, 0 ... FrameCount - 1; dragging it shows each frame at once.
  QSlider* TrackBar1;
  // "frame k / N   t.tt s": the selected motion's frame, its frame count and the frame's
  // time in seconds; empty while no motion is selected.
  QLabel* Label8;
  // Playback speed: "0.25×", "0.5×", "1×" (at start) and "2×".
  QComboBox* ComboBox1;
  // The line under the grid picture: "first c, second r: distance d" of the cell under the
  // pointer, or of the cell last clicked.
  QLabel* Label9;
  // The blend's status line (side panel, Blend): the quality figures of the last result and
  // its two sources (foot skate and fast steps), or after a no-path box what to try; emptied
  // by a load.
  QLabel* Label7;
  QTimer *Timer1, *Timer2;
  TGLView* GLView;

  // ---- The side panel: what goes beyond the design's panel, laid out, scrolling ----
  // Panel3 scrolls the sections "Files" (GroupBox6), "Blend" (GroupBox7), "View"
  // (GroupBox8) and "Export" (GroupBox9); it stands between the drawing area and Panel1.
  QScrollArea* Panel3;
  QGroupBox *GroupBox6, *GroupBox7, *GroupBox8, *GroupBox9;
  // The first and the second slot: file name, frames and duration; empty slots say so.
  QLabel *Label10, *Label11;
  // "Import…" into the first and the second slot: converts a file the strict reader refuses
  // (as "motionblend import" does) and loads the result.
  QPushButton *Button27, *Button28;
  // "Frame all (f)": frames every loaded motion again.
  QPushButton* Button29;
  // "spread": draws the two motions and the blend side by side (display only). Off at start.
  QCheckBox* CheckBox8;
  // The legend of the skeletons' colours.
  QLabel* Label12;
  // The export's length scale (ExportScales): "lengths as they are" at start.
  QComboBox* ComboBox3;
  // "Export blend…" (the last blend, ResultSkeleton) and "Export selected motion…" (the
  // motion playback acts on): a glTF file through the save dialog.
  QPushButton *Button30, *Button31;
  // The export's status line: the file last written.
  QLabel* Label15;
  // The blend display, the timeline and the grid picture.
  TBlendDisplay* BlendDisplay;

  // The toolkit services in use (message box, file dialog).
  TToolkitServices* Services;
  // The painter DrawScene hands to the joint walk.
  TGLPosePainter* PosePainter;
  // The progress texts of "Compute" in the order shown (for the record of a session).
  std::vector<std::string> ProgressTexts;

  // ---- Handlers ----
  void FormCreate();
  void DrawScene();
  void Timer1Timer();
  void Timer2Timer();
  void FormResize(int width, int height);
  void FormMouseDown(int x, int y);
  void FormMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void FormKeyDown(int key);
  void FormKeyUp(int key);
  void FormKeyPress(char key);
  void BitBtn1Click();
  void BitBtn2Click();
  void RadioButton1Click();
  void RadioButton2Click();
  void BitBtn3Click();
  void BitBtn4Click();
  void BitBtn5Click();
  void BitBtn6Click();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button9Click();
  void Button10Click();
  void Button12Click();
  void Button13Click();
  void Button14Click();
  void Button15Click();
  void Button16Click();
  void Button17Click();
  void Button18Click();
  void Button19Click();
  void Button20Click();
  void Button21Click();
  void Button22Click();
  void Button23Click();
  void Button24Click();
  void Button25Click();
  void Button26Click();
  void CheckBox3Click();
  void RadioButton3Click();
  void CheckBox5Click();
  // "Import…" for the first and the second slot.
  void Button27Click();
  void Button28Click();
  // "Frame all": frames the loaded motions (their centre and size), the floor at their feet.
  void Button29Click();
  // "spread" toggled.
  void CheckBox8Click();
  // "Export blend…": ResultSkeleton as glTF; a box when there is no blend yet.
  void Button30Click();
  // "Export selected motion…": the selected motion as glTF; a box when the slot is empty.
  void Button31Click();
  // The wheel on the view: steps > 0 zoom in.
  void FormMouseWheel(double steps);
  // A drag on the view with the middle button or Shift (pan) or Alt (orbit about the framed
  // target); the design's left-button mouse look is left to FormMouseMove.
  void FormViewDrag(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  // The timeline dragged (or clicked) to `frame`: the selected motion shows it at once.
  void TrackBar1Change(int frame);
  // A speed chosen (index into ComboBox1's 0.25, 0.5, 1, 2).
  void ComboBox1Change(int index);
  // A press on the grid picture at pixel (x, y) of the shown picture: poses the first
  // motion at the cell's first frame and the second at its second frame and shows the
  // cell's line. Does nothing when the picture is not of the loaded motions.
  void Image1MouseDown(int x, int y);
  // The pointer over the grid picture: the cell's line, without posing.
  void Image1MouseMove(int x, int y);
  // Files dropped on the window: one file loads into the selected slot, two files into the
  // first and the second slot, as "L" loads them. Other counts are refused with a box.
  void FormDragDrop(const std::vector<std::string>& files);

  // The motion playback and the timeline act on: ResultSkeleton while the blend is
  // selected, otherwise the selected slot's motion (null when empty).
  TSkeleton* SelectedMotion() const;
  // True while the blended motion is drawn: a blend is shown, "show blend" is on and no
  // command runs (a running command may replace the result).
  bool BlendOnScreen() const;
  // True when the grid picture and Blending's grid are those of the two loaded motions, so
  // that their cells name frames of these motions.
  bool GridOfLoadedMotions() const;

  // Runs a handler as the toolkit runs every event handler: an error it raises ends it and
  // its message is shown in a box; the program goes on.
  void RunHandler(const std::function<void()>& handler);
  // Loads a file into slot 0 or 1 as the load buttons do after the dialog. A refused file
  // gives an error naming the file and the line; for a file the import reads (and with
  // offerImport), a box offers the import (Services->Ask) and loads its result.
  void LoadMotion(int slot, const std::string& fileName, bool offerImport = true);
  // Converts the file as "motionblend import" does, writes it beside the results as
  // "<name>_imported.bvh", and loads that into the slot.
  void ImportMotion(int slot, const std::string& fileName);
  // The blend options of the check boxes: the one place both Compute handlers read them.
  TBlendOptions ReadBlendOptions() const;
  // The controls a running command disables (the inputs it holds on to), in one list.
  std::vector<QWidget*> CommandInputControls() const;
  // The controls a played recording pass disables: loading, recording and the blends.
  std::vector<QWidget*> RecordingInputControls() const;
  // Loads the start-up files (StartupFileNames) into the first and second slots in turn,
  // each through RunHandler, so that a file that fails shows its box and the next one still
  // loads.
  void LoadStartupFiles(const std::vector<std::string>& files);
  // Shows an information box (on the window's thread).
  void ShowMessage(const std::string& text);
  // True while "Compute" or "Timewarp Curve" runs on the worker thread.
  bool IsBusy() const;
  // Sets Label6, repaints it at once and redraws the view.
  void ShowProgress(const std::string& text);
  // Shows the stage's progress text; while the path search runs the label also counts its
  // running time.
  void ShowStage(TProgressStage stage);
  // Shows GridPicture in Image1, in its band above the view (one pixel per cell, or scaled
  // down to fit keeping its aspect); hidden while "grid picture" is off.
  void ShowGridPicture();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Keeps every key typed into an edit field in that field.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The wheel over the design's panel scrolls it while it is lower than the window.
  void wheelEvent(QWheelEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // The design's panel at its coordinates, the timeline and the side panel
  // (Form1Layout.cpp).
  void CreateControls();
  // The timeline strip Panel2 with its slider, frame text and speed list.
  void CreateTimeline(const QFont& font);
  // The side panel Panel3 and its sections, in Qt layouts.
  void CreateSidePanel(const QFont& font);
  // Places the panels, and in the drawing area the grid picture's band, the view and the
  // timeline.
  void LayOutDrawingArea();
  // Frames the loaded motions (Framing, Floor, the markers' size).
  void FrameLoadedMotions();
  // The file lines of the side panel and the slots' captions from the loaded motions.
  void ShowSlotFiles();
  // A recording pass started (true) or ended (false): RecordingInputControls follow.
  void SetRecordingRunning(bool running);
  void ConnectControls();
  void ShowFrameText(int frame);
  // "Actual frame = " with the selected motion's frame, after a load or another selection,
  // so that it and the timeline name the same frame.
  void ShowSelectedFrameText();
  void SetTimer2Interval(const TSkeleton& motion);
  void StartTimer2();
  void ShowPlaybackButtons();
  bool RecordingStep(TSkeleton& motion);
  // "Creation of pointclouds" with "instant recording": both motions recorded at once.
  void RecordInstantly();
  // The end of a recording pass: mouse look, "Compute" and "B-spline", the playback
  // buttons, and the stop action.
  void EndRecordingPass();
  // The named steps of DrawScene.
  // The floor grid: the design's square at GridHeight until a motion is framed, then under
  // the motions' feet.
  void DrawFloor();
  // The shift along x of a skeleton's drawing under "spread" (0 the first motion, 1 the
  // second, 2 the blend); 0 while spread is off or a recording pass runs.
  Eigen::Vector3d SpreadOffset(int which) const;
  void SetViewportToSurface(int width, int height);
  void DrawSkeletons(TPosePainter* painter);
  void DrawSelectedJointPoints();
  void DrawClouds();
  void RunTick(const std::function<void()>& tick, const std::function<void()>& stop);
  void StopTimer2AfterError();
  QRect DrawingArea() const;
  // The drawing area less the timeline strip and the grid picture's band: the OpenGL
  // surface.
  QRect ViewArea() const;
  // Runs a blend on the window's thread into a result of its own, then keeps what it made
  // (KeepResult).
  void RunBlendOnWindow(const std::function<void(std::unique_ptr<TSkeleton>&)>& blend);
  // Moves the result a blend made (null: none) into ResultSkeleton, shown when the blend
  // completed and hidden when it failed after making it.
  void KeepResult(std::unique_ptr<TSkeleton> result, bool completed);
  // Space, comma and period on the view: play or stop, previous frame, next frame, as the
  // playback buttons do while they are shown.
  bool PlaybackKey(char key);
  void ViewKeyPress(QKeyEvent* event);
  void ViewKeyRelease(QKeyEvent* event);
  void LoadSlot(int slot, QRadioButton* radio);
  void OpenLogForAppend();
  // Writes motion (named `what` in messages) as glTF through the save dialog, starting at
  // `suggested` in the results folder, with ComboBox3's scale; Label15 names the file.
  void ExportMotion(const TSkeleton& motion, const std::string& what, const std::string& suggested);
  // Measures the result and both motions and shows their figures in Label7.
  void ShowResultQuality();
  // Runs a long command on the worker: pauses and disables the inputs, and once the
  // command has ended resumes them and shows its picture, its error or showResults.
  void StartCommand(TCommandWorker::TWork work, std::function<void()> showResults);
  void PauseInputs();
  void ResumeInputs(TCommandEnd end);
  std::uintmax_t CurrentLogSize() const;
  void TakeLogBack();

  std::unique_ptr<TToolkitServices> ownServices_;
  std::unique_ptr<TGLPosePainter> painter_;
  std::unique_ptr<TUiServices> windowUi_;
  std::unique_ptr<TCommandWorker> worker_;
  std::unique_ptr<TBlendDisplay> blendDisplay_;
  // Beside Panel1 while the window is lower than the design's panel: scrolls it.
  QScrollBar* panel1ScrollBar_ = nullptr;
  // The spread's distance between neighbouring figures (scene units), set by the framing.
  double spreadApart_ = 1;
  // Pointer position of the last framing drag, pixels.
  QPoint viewDragAt_;
  // The log's size when the running command started; a cancelled command cuts it back.
  std::uintmax_t logSizeAtStart_ = 0;
  QTimer* elapsedTimer_;
  double searchStart_ = 0;
  std::string searchText_;
  bool timer2Enabled_ = false;
  bool timer2WasEnabled_ = false;
  bool redrawStoppedByError_ = false;
  std::string logFileName_;
};

// The files named on the viewer's command line (arguments[0] is the program): the first two,
// as absolute paths made against the current folder, before any load changes it.
std::vector<std::string> StartupFileNames(const QStringList& arguments);

}  // namespace motionblend
