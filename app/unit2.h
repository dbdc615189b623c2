#pragma once
// Unit2: the information window. A modal window, created for each showing and freed when it
// closes, whose rich-text edit shows "Threading.rtf" from the executable's folder. The user
// may edit the text on screen; nothing is saved.
#include <QDialog>
#include <QString>

#include "platform/core/tobject.h"

class QTextEdit;

// The document the window shows, looked for beside the executable.
inline constexpr const char* kInformationFileName = "Threading.rtf";

class TForm2 : public QDialog, public TObject {
  Q_OBJECT
public:
  // Creates the window owned (and centred on) owner, and fills it (FormCreate). exeName is
  // the executable's full path; empty means the running one (the application's ExeName).
  // A file that exists but cannot be read raises EFileError here.
  explicit TForm2(QWidget* owner, const QString& exeName = QString());
  ~TForm2() override;

  // Fills RichEdit1 from the file beside the executable, or names the path it looked for.
  void FormCreate(TObject* Sender);
  // Shows the window modally and returns when the user has closed it.
  int ShowModal();

  QTextEdit* RichEdit1 = nullptr;

protected:
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  QString fExeName;
};
