// The construction of the main window: the design's panel at its coordinates (the one
// place they live), the timeline strip, and the side panel of the additions in Qt layouts.
#include "viewer/Form1Layout.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <type_traits>

#include "viewer/GLView.h"
#include "viewer/Unit1.h"

namespace motionblend {

namespace {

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

// A check box of the side panel: named, no keyboard focus (keys stay with the view).
QCheckBox* MakeCheckBox(const char* name, const QString& caption) {
  auto* box = new QCheckBox(caption);
  box->setObjectName(QString::fromLatin1(name));
  box->setFocusPolicy(Qt::NoFocus);
  return box;
}

// A label of the side panel that wraps its text to the panel's width.
QLabel* MakeWrappedLabel(const char* name) {
  auto* label = new QLabel;
  label->setObjectName(QString::fromLatin1(name));
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QPushButton* MakeSideButton(const char* name, const QString& caption, const QString& tip) {
  auto* button = new QPushButton(caption);
  button->setObjectName(QString::fromLatin1(name));
  button->setFocusPolicy(Qt::NoFocus);
  button->setToolTip(tip);
  return button;
}

QGroupBox* MakeGroup(QWidget* parent, const char* name, const QString& caption, int left, int top,
                     int width, int height) {
  return MakeControl<QGroupBox>(parent, name, caption, left, top, width, height);
}

// The timeline's style: a click on the track goes to that frame, instead of a page step.
class TJumpClickStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons) return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

// The design's sizes were made for another toolkit's font metrics: a control whose text
// needs more room grows to its size hint to the right, as far as its parent allows, and a
// push button grows about its centre. Labels that wrap keep their width.
void FitTextsToControls(QWidget* root) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    QWidget* parent = widget->parentWidget();
    QRect box = widget->geometry();
    if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->wordWrap()) {
      box.setWidth(std::max(box.width(), label->sizeHint().width()));
      box.setHeight(std::max(box.height(), label->sizeHint().height()));
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      const int need = button->fontMetrics().horizontalAdvance(button->text()) + 8;
      if (!button->text().isEmpty() && need > box.width()) {
        box.adjust(-(need - box.width()) / 2, 0, (need - box.width() + 1) / 2, 0);
      }
    } else if (auto* check = qobject_cast<QAbstractButton*>(widget);
               check != nullptr && !check->text().isEmpty()) {
      box.setWidth(std::max(box.width(), check->sizeHint().width()));
    } else {
      continue;
    }
    // Within the parent, inside its frame's right edge.
    const int right = parent->width() - 2;
    if (box.right() > right) box.moveRight(std::max(right, box.width() - 1));
    if (box.left() < 2 && box.width() <= right - 1) box.moveLeft(2);
    widget->setGeometry(box);
  }
}

}  // namespace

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

  // The design's panel keeps its size; on a screen lower than it, the scroll bar beside it
  // moves it up and down.
  panel1ScrollBar_ = new QScrollBar(Qt::Vertical, this);
  panel1ScrollBar_->setObjectName(QStringLiteral("Panel1ScrollBar"));
  panel1ScrollBar_->setFocusPolicy(Qt::NoFocus);
  panel1ScrollBar_->hide();
  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setAutoFillBackground(true);
  // The design's small dialog font, so that the captions fit the design's control sizes.
  QFont small = Panel1->font();
  small.setPixelSize(11);
  Panel1->setFont(small);
  Panel1->setGeometry(798 - PanelWidth, 0, PanelWidth, DesignPanelHeight);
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
  // Next and previous frame: the step icons (a frame at a time), not the seek ones.
  BitBtn5->setIcon(style->standardIcon(QStyle::SP_MediaSkipForward));
  BitBtn6 = MakeButton(GroupBox1, "BitBtn6", QString(), 64, 136, 49, 41);
  BitBtn6->setIcon(style->standardIcon(QStyle::SP_MediaSkipBackward));
  BitBtn3->setToolTip(QStringLiteral("Play (Space)"));
  BitBtn4->setToolTip(QStringLiteral("Stop (Space)"));
  BitBtn5->setToolTip(QStringLiteral("Next frame (.)"));
  BitBtn6->setToolTip(QStringLiteral("Previous frame (,)"));
  BitBtn1->setToolTip(QStringLiteral("Load the first motion"));
  BitBtn2->setToolTip(QStringLiteral("Load the second motion"));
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
  // Level with the path-type buttons, wrapped in two lines beside them: "Path type :
  // B-spline" is wider than the room left of the buttons.
  Label3 = MakeLabel(GroupBox5, "Label3", QStringLiteral("Path type : discreet"), 8, 152, 95, 28);
  Label3->setWordWrap(true);
  Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Button25 = MakeButton(GroupBox5, "Button25", QStringLiteral("B-spline"), 104, 168, 49, 17);
  Button25->setEnabled(false);

  GroupBox4 =
      MakeGroup(GroupBox1, "GroupBox4", QStringLiteral("Linear Interpolation"), 8, 384, 161, 49);
  Button15 = MakeButton(GroupBox4, "Button15", QStringLiteral("Compute LI"), 16, 16, 129, 25);

  GroupBox3 = MakeGroup(Panel1, "GroupBox3", QStringLiteral("Weight Panel"), 8, 456, 177, 121);
  // The weight text wraps within the group (two lines above the weight buttons).
  Label2 = MakeLabel(GroupBox3, "Label2", QString(), 8, 28, 165, 26);
  Label2->setWordWrap(true);
  Label2->setAlignment(Qt::AlignLeft | Qt::AlignTop);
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
  // "grid picture" and "show blend" are in the side panel's View section.
  Label6 = MakeLabel(Panel1, "Label6", QString(), 8, 700, 176, 76);
  Label6->setWordWrap(true);
  QFont bold = Label6->font();
  bold.setBold(true);
  bold.setPixelSize(19);
  Label6->setFont(bold);
  Label6->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  FitTextsToControls(Panel1);
  CreateTimeline(small);
  CreateSidePanel(small);

  // The line under the grid picture lies on the drawing area like the picture.
  Label9 = MakeLabel(this, "Label9", QString(), Image1Left, Image1Top, 240, 16);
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
  auto* jump = new TJumpClickStyle;
  jump->setParent(TrackBar1);
  TrackBar1->setStyle(jump);
  TrackBar1->setToolTip(QStringLiteral("The selected motion's frame: click or drag"));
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

void TForm1::CreateSidePanel(const QFont& font) {
  Panel3 = new QScrollArea(this);
  Panel3->setObjectName(QStringLiteral("Panel3"));
  Panel3->setWidgetResizable(true);
  Panel3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Panel3->setFocusPolicy(Qt::NoFocus);
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("Panel3Content"));
  content->setFont(font);
  auto* sections = new QVBoxLayout(content);
  sections->setContentsMargins(6, 6, 6, 6);

  // Files: what each slot holds, and the import of files the strict reader refuses.
  GroupBox6 = new QGroupBox(QStringLiteral("Files"));
  GroupBox6->setObjectName(QStringLiteral("GroupBox6"));
  auto* files = new QVBoxLayout(GroupBox6);
  Label10 = MakeWrappedLabel("Label10");
  Button27 = MakeSideButton("Button27", QStringLiteral("Import first…"),
                            QStringLiteral("Convert a BVH file of another exporter (as "
                                           "\"motionblend import\" does) and load it as the "
                                           "first motion"));
  Label11 = MakeWrappedLabel("Label11");
  Button28 = MakeSideButton("Button28", QStringLiteral("Import second…"),
                            QStringLiteral("Convert a BVH file of another exporter (as "
                                           "\"motionblend import\" does) and load it as the "
                                           "second motion"));
  for (QWidget* widget : {static_cast<QWidget*>(Label10), static_cast<QWidget*>(Button27),
                          static_cast<QWidget*>(Label11), static_cast<QWidget*>(Button28)}) {
    files->addWidget(widget);
  }
  sections->addWidget(GroupBox6);

  // Blend: the options of "Compute" and "Compute LI", the recording's, and the quality.
  GroupBox7 = new QGroupBox(QStringLiteral("Blend"));
  GroupBox7->setObjectName(QStringLiteral("GroupBox7"));
  auto* blend = new QVBoxLayout(GroupBox7);
  ComboBox2 = new QComboBox;
  ComboBox2->setObjectName(QStringLiteral("ComboBox2"));
  ComboBox2->setFocusPolicy(Qt::NoFocus);
  for (const char* root : {"path", "stored", "first"}) ComboBox2->addItem(QString::fromLatin1(root));
  ComboBox2->setToolTip(QStringLiteral(
      "Where the blend's root goes: path (each frame moves by the blend of the two motions' "
      "own steps), stored (the root's channels blended as stored) or first (the second motion "
      "moved onto the first motion's path)"));
  auto* rootLabel = MakeWrappedLabel("Label14");
  rootLabel->setText(QStringLiteral("root"));
  auto* rootRow = new QHBoxLayout;
  rootRow->addWidget(rootLabel);
  rootRow->addWidget(ComboBox2, 1);
  blend->addLayout(rootRow);
  CheckBox4 = MakeCheckBox("CheckBox4", QStringLiteral("lock feet"));
  CheckBox4->setChecked(true);
  CheckBox4->setToolTip(QStringLiteral("Plant the blend's feet footstep by footstep"));
  CheckBox7 = MakeCheckBox("CheckBox7", QStringLiteral("slerp"));
  CheckBox7->setChecked(true);
  CheckBox7->setToolTip(QStringLiteral("Blend joint rotations as rotations, not angle by angle"));
  CheckBox6 = MakeCheckBox("CheckBox6", QStringLiteral("instant recording"));
  CheckBox6->setToolTip(QStringLiteral(
      "\"Creation of pointclouds\" records every frame at once instead of playing them"));
  Label7 = MakeWrappedLabel("Label7");
  for (QWidget* widget : {static_cast<QWidget*>(CheckBox4), static_cast<QWidget*>(CheckBox7),
                          static_cast<QWidget*>(CheckBox6),
                          static_cast<QWidget*>(Label7)}) {
    blend->addWidget(widget);
  }
  sections->addWidget(GroupBox7);

  // View: the legend, the framing and the display choices.
  GroupBox8 = new QGroupBox(QStringLiteral("View"));
  GroupBox8->setObjectName(QStringLiteral("GroupBox8"));
  auto* view = new QVBoxLayout(GroupBox8);
  Label12 = MakeWrappedLabel("Label12");
  Label12->setTextFormat(Qt::RichText);
  Label12->setText(
      QStringLiteral("<span style='color:#2040ff'>&#9632;</span> selected motion<br>"
                     "<span style='color:#ff2020'>&#9632;</span> other motion<br>"
                     "<span style='color:#20c020'>&#9632;</span> blended motion"));
  Button29 = MakeSideButton("Button29", QStringLiteral("Frame all (f)"),
                            QStringLiteral("Frame every loaded motion again"));
  CheckBox8 = MakeCheckBox("CheckBox8", QStringLiteral("spread"));
  CheckBox8->setToolTip(QStringLiteral("Draw the motions and the blend side by side"));
  CheckBox3 = MakeCheckBox("CheckBox3", QStringLiteral("grid picture"));
  CheckBox3->setChecked(true);
  CheckBox5 = MakeCheckBox("CheckBox5", QStringLiteral("show blend"));
  CheckBox5->setChecked(true);
  view->addWidget(CheckBox3);
  view->addWidget(CheckBox5);
  auto* hint = MakeWrappedLabel("Label13");
  hint->setText(QStringLiteral("Wheel: zoom. Middle or Shift drag: pan. Alt drag: orbit."));
  for (QWidget* widget : {static_cast<QWidget*>(Label12), static_cast<QWidget*>(Button29),
                          static_cast<QWidget*>(CheckBox8), static_cast<QWidget*>(hint)}) {
    view->addWidget(widget);
  }
  sections->addWidget(GroupBox8);

  // Export: the blend or the selected motion as glTF, as "motionblend export" writes it.
  GroupBox9 = new QGroupBox(QStringLiteral("Export"));
  GroupBox9->setObjectName(QStringLiteral("GroupBox9"));
  auto* exports = new QVBoxLayout(GroupBox9);
  ComboBox3 = new QComboBox;
  ComboBox3->setObjectName(QStringLiteral("ComboBox3"));
  ComboBox3->setFocusPolicy(Qt::NoFocus);
  // In the order of ExportScales.
  for (const char* scale : {"lengths as they are", "centimetres to metres", "inches to metres"})
    ComboBox3->addItem(QString::fromLatin1(scale));
  ComboBox3->setToolTip(QStringLiteral(
      "glTF readers take lengths as metres: the export multiplies every length by 1, 0.01 or "
      "0.0254 (\"motionblend export --scale\")"));
  Button30 = MakeSideButton("Button30", QStringLiteral("Export blend…"),
                            QStringLiteral("Write the last blend as a glTF file (.glb or .gltf)"));
  Button31 = MakeSideButton(
      "Button31", QStringLiteral("Export selected motion…"),
      QStringLiteral("Write the selected motion (or the blend, when it is selected) as a glTF "
                     "file (.glb or .gltf)"));
  Label15 = MakeWrappedLabel("Label15");
  for (QWidget* widget : {static_cast<QWidget*>(ComboBox3), static_cast<QWidget*>(Button30),
                          static_cast<QWidget*>(Button31), static_cast<QWidget*>(Label15)}) {
    exports->addWidget(widget);
  }
  sections->addWidget(GroupBox9);
  sections->addStretch(1);
  Panel3->setWidget(content);
}

}  // namespace motionblend
