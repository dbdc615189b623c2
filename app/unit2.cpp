#include "app/unit2.h"

#include <QDir>
#include <QFileInfo>
#include <QShowEvent>
#include <QTextEdit>

#include <algorithm>

#include "platform/gui/application.h"
#include "platform/gui/controls.h"
#include "platform/gui/rtf.h"

#ifndef VX_DATA_DIR_FROM_BIN
#define VX_DATA_DIR_FROM_BIN "../share/vistrel"
#endif

namespace {

// Design geometry: the client area, and the edit inside it with its distance to the edges.
constexpr int kClientWidth = 738, kClientHeight = 449;
constexpr int kEditLeft = 8, kEditTop = 8, kEditWidth = 721, kEditHeight = 435;
constexpr int kEditRightGap = kClientWidth - kEditLeft - kEditWidth;     // 9
constexpr int kEditBottomGap = kClientHeight - kEditTop - kEditHeight;   // 6

}  // namespace

TForm2::TForm2(QWidget* owner, const QString& exeName)
    : QDialog(owner), fExeName(exeName.isEmpty() ? Application.ExeName() : exeName) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Information"));
  setModal(true);
  SetBackgroundColor(this, ToQColor(clBtnFace));
  setFont(FormFont());
  resize(kClientWidth, kClientHeight);

  RichEdit1 = new QTextEdit(this);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setGeometry(kEditLeft, kEditTop, kEditWidth, kEditHeight);
  RichEdit1->setAcceptRichText(true);
  RichEdit1->setReadOnly(false);  // the user may change the text on screen; nothing is saved
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  RichEdit1->setLineWrapMode(QTextEdit::WidgetWidth);

  FormCreate(this);
}

TForm2::~TForm2() = default;

void TForm2::FormCreate(TObject*) {
  QString folder = QFileInfo(fExeName).absolutePath();
  if (!folder.endsWith(QDir::separator()) && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  const QString name = QString::fromLatin1(kInformationFileName);
  // Beside the executable first; an installed executable also finds the copy in the
  // installed data folder.
  const QString candidates[] = {
      folder + name,
      QDir::cleanPath(folder + QStringLiteral(VX_DATA_DIR_FROM_BIN) + QLatin1Char('/') + name),
  };
  for (const QString& file : candidates) {
    if (QFileInfo::exists(file)) {
      LoadRichTextFile(file, *RichEdit1->document());
      RichEdit1->moveCursor(QTextCursor::Start);  // shown from its beginning
      return;
    }
  }
  RichEdit1->append(QStringLiteral("Can not find ") + folder + name + QStringLiteral("."));
}

int TForm2::ShowModal() { return exec(); }

void TForm2::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // Anchored on all four sides: the edit keeps its distance to every edge.
  if (RichEdit1)
    RichEdit1->setGeometry(kEditLeft, kEditTop, std::max(0, width() - kEditLeft - kEditRightGap),
                           std::max(0, height() - kEditTop - kEditBottomGap));
}

void TForm2::showEvent(QShowEvent* e) {
  // Centred on the owner's window.
  if (QWidget* o = parentWidget()) {
    const QRect owner = o->window()->frameGeometry();
    QRect r = frameGeometry();
    r.moveCenter(owner.center());
    move(r.topLeft());
  }
  QDialog::showEvent(e);
}
