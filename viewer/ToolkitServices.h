#pragma once

#include <string>

class QWidget;

namespace motionblend {

// The toolkit services of the window that ask the user: the modal information box (also
// the default error display), the file-open and file-save dialogs and a yes-or-no question. The
// window uses the Qt ones; tests put recorders in their place.
class TToolkitServices {
 public:
  virtual ~TToolkitServices() = default;
  // Shows the text in a modal box with an OK button and returns when it is closed. Timers
  // keep ticking meanwhile.
  virtual void ShowMessage(const std::string& text) = 0;
  // Shows the file-open dialog (all files listed). Returns true and the chosen file's full
  // name when the user confirmed, false when the dialog was cancelled.
  virtual bool OpenFile(std::string& fileName) = 0;
  // Shows the dialog that names a glTF file to write (.glb or .gltf), starting at
  // `suggested`. Returns true and the chosen file's full name when the user confirmed,
  // false when the dialog was cancelled. The base cancels, for recorders that never save.
  virtual bool SaveFile(std::string& fileName, const std::string& suggested) {
    (void)fileName;
    (void)suggested;
    return false;
  }
  // Asks a yes-or-no question in a modal box; true for yes. The base answers no, for
  // recorders that never ask.
  virtual bool Ask(const std::string& question) {
    (void)question;
    return false;
  }
};

// The services realised with QMessageBox and QFileDialog, parented to the main window.
class TQtToolkitServices : public TToolkitServices {
 public:
  explicit TQtToolkitServices(QWidget* parent) : parent_(parent) {}
  void ShowMessage(const std::string& text) override;
  bool OpenFile(std::string& fileName) override;
  bool SaveFile(std::string& fileName, const std::string& suggested) override;
  bool Ask(const std::string& question) override;

 private:
  QWidget* parent_;
};

}  // namespace motionblend
