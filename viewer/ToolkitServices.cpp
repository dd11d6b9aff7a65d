/*
 * Implements the user prompts with modal Qt dialogs on the parent widget, converting between
 * std::string and QString. Each call blocks its caller until the dialog closes, and the file
 * dialogs write fileName only on confirmation.
 */
#include "viewer/ToolkitServices.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace motionblend {

void TQtToolkitServices::ShowMessage(const std::string& text) {
  QMessageBox::information(parent_, QStringLiteral("motionblend"), QString::fromStdString(text));
}

bool TQtToolkitServices::OpenFile(std::string& fileName) {
  const QString chosen =
      QFileDialog::getOpenFileName(parent_, QString(), QString(), QStringLiteral("All files (*)"));
  // Qt returns an empty string for a cancelled dialog; the caller's fileName then keeps its old
  // value.
  if (chosen.isEmpty()) return false;
  fileName = QFileInfo(chosen).absoluteFilePath().toStdString();
  return true;
}

bool TQtToolkitServices::SaveFile(std::string& fileName, const std::string& suggested) {
  QFileDialog dialog(parent_, QStringLiteral("Export as glTF"), QString::fromStdString(suggested),
                     QStringLiteral("glTF binary (*.glb);;glTF text (*.gltf)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // A name typed without an ending becomes a binary file, and the overwrite question
  // covers the name with its ending.
  dialog.setDefaultSuffix(QStringLiteral("glb"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  // The absolute path stays valid when the program later changes its current directory.
  fileName = QFileInfo(dialog.selectedFiles().front()).absoluteFilePath().toStdString();
  return true;
}

bool TQtToolkitServices::Ask(const std::string& question) {
  // Anything but Yes counts as no, including closing the box with Escape.
  return QMessageBox::question(parent_, QStringLiteral("motionblend"),
                               QString::fromStdString(question)) == QMessageBox::Yes;
}

}  // namespace motionblend
