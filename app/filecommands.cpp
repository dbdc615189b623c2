// The file commands of the main window over its document: "Open", "Reset", "Save" and
// "SaveAs...", the dialogs' filters and starting folders, and the status bar's file panels.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "app/filterpanel.h"
#include "app/mainwindow.h"
#include "app/settings.h"
#include "app/unit2.h"
#include "platform/core/graphic.h"
#include "platform/gui/application.h"
#include "platform/gui/cursor.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/statusbar.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/io/formats.h"
#include "suite/io/pictures.h"
#include "suite/io/vistrelio.h"
#include "suite/view/iopreviews.h"
#include "suite/view/vistrelview.h"

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A name as it is shown: the file system's bytes read as UTF-8 (bytes that are not become
// replacement characters).
QString Shown(const fs::path& p) { return QFile::decodeName(QByteArray::fromStdString(p.native())); }

// The bytes of a name chosen in a dialog. Qt shows a name that is not UTF-8 with replacement
// characters, which name no file; the folder's entry that reads the same is then the one.
fs::path NameFromDialog(const QString& chosen) {
  fs::path name = QFile::encodeName(chosen).toStdString();
  std::error_code ec;
  if (!chosen.contains(QChar::ReplacementCharacter) || fs::exists(name, ec)) return name;
  fs::path match;
  for (const fs::directory_entry& e : fs::directory_iterator(name.parent_path(), ec)) {
    if (Shown(e.path().filename()) != Shown(name.filename())) continue;
    if (!match.empty()) return name;  // two entries read the same: none is sure
    match = e.path();
  }
  return match.empty() ? name : match;
}

// The format a registration of the picture registry stands for: its picture class's code, or
// for the platform's own classes the code of its extension.
const TVXFileFormatInfo* PictureFormatInfo(const TPictureFormat& f) {
  if (f.GraphicClass && f.GraphicClass->Create)
    if (std::unique_ptr<TGraphic> g = f.GraphicClass->Create())
      if (auto* vx = dynamic_cast<TVXGraphicBase*>(g.get())) return FindFormatInfo(vx->FileCode());
  return FindFormatInfoByExtension(f.Extension);
}

// "TIFF Image (.tiff), GIF Image (.gif), ...": every format the suite writes.
QString WritableFormats() {
  QStringList list;
  for (int i = 0; i < FileFormatCount(); ++i) {
    const TVXFileFormatInfo* f = GetFileFormat(i);
    if (f && f->Writer() && !f->Extensions.empty())
      list << Q(f->FullName) + QStringLiteral(" (.") + Q(f->SuitableExtension()) + QLatin1Char(')');
  }
  return list.join(QStringLiteral(", "));
}

}  // namespace

QString OpenDialogFilter() {
  const std::string pictures = GraphicFilter(TGraphic::ClassRec(), [](const TPictureFormat& f) {
    const TVXFileFormatInfo* info = PictureFormatInfo(f);
    return info && info->Reader();
  });
  return Q(pictures) + QStringLiteral(";;All files (*)");
}

QString SaveDialogFilter() {
  return Q(GraphicFilter(TGraphic::ClassRec(), [](const TPictureFormat& f) {
    const TVXFileFormatInfo* info = PictureFormatInfo(f);
    return info && info->Writer();
  }));
}

QString TForm1::AFilename() const { return Shown(fDocument->FileName()); }

QString TForm1::DialogFolder() const {
  if (fDocument->HasFile()) return Shown(fDocument->FileName().parent_path());
  return appsettings::LastFolder();
}

void TForm1::UpdateCommands() {
  const bool idle = !fFileJob;
  const bool image = fDocument->HasImage() && idle;
  // A save while an "Apply" changes the image would write the picture from before the filter.
  const bool saveable = image && fFullImageJobs == 0;
  Save1->setEnabled(saveable);
  SaveAs1->setEnabled(saveable);
  for (QSlider* s : fPanelSliders) s->setEnabled(image);
  for (QPushButton* b : fPanelButtons) b->setEnabled(image);
  Reset1->setEnabled(fDocument->HasFile() && idle);
  Open1->setEnabled(idle);
}

// ---- the file job: a read or a write off the main thread

namespace {
// How long a read or write may take before its caption and gauge show: a small file opens
// without anything flickering past.
constexpr int kFileJobShowMs = 100;
}  // namespace

void TForm1::StartFileJob(TFileJob* job, std::function<void(TFileJob&, const std::string&)> ended) {
  fFileJob = job;
  fFileJobEnded = std::move(ended);
  fFileJobShown = false;
  job->OnTerminate = [this](TObject* Sender) { FileJobEnded(static_cast<TFileJob*>(Sender)); };
  if (!fFileJobTimer) {
    fFileJobTimer = new QTimer(this);
    fFileJobTimer->setInterval(kFileJobShowMs);
    connect(fFileJobTimer, &QTimer::timeout, this, [this] { ShowFileJobProgress(); });
  }
  fFileJobTimer->start();
  // The commands that would change the image wait for the job, Undo too.
  fUndoEnabled[0] = Undo1->isEnabled();
  fUndoEnabled[1] = Undo2->isEnabled();
  Undo1->setEnabled(false);
  Undo2->setEnabled(false);
  UpdateCommands();
  job->Start();
}

QString TForm1::FileJobCaption() const {
  const QString name = Shown(fFileJob->FileName().filename());
  if (fFileJob->Kind() == TFileJob::fjRead) return QStringLiteral("Loading \"%1\"... (Esc stops)").arg(name);
  if (fCloseWhenSaved) return QStringLiteral("Saving \"%1\"... Closing when the save has ended").arg(name);
  return QStringLiteral("Saving \"%1\"... (Esc stops)").arg(name);
}

void TForm1::ShowFileJobProgress(bool now) {
  if (!fFileJob) return;
  if (!fFileJobShown || now) {
    if (!fFileJobShown) setCursor(Qt::BusyCursor);
    fFileJobShown = true;
    fFileJobCaption = FileJobCaption();
    SetProcedureCaption(fFileJobCaption);
  }
  Gauge1->setValue(fFileJob->Progress());
}

void TForm1::FileJobEnded(TFileJob* job) {
  if (job != fFileJob) return;
  fFileJobTimer->stop();
  if (fFileJobShown) {
    // A job's message shown meanwhile ("Result dropped: ...") stays.
    if (LabelProcedure1->text() == fFileJobCaption) SetProcedureCaption(QString());
    Gauge1->setValue(0);
    unsetCursor();
  }
  fFileJob = nullptr;
  const bool closeWhenSaved = std::exchange(fCloseWhenSaved, false);
  auto ended = std::move(fFileJobEnded);
  fFileJobEnded = nullptr;
  // A closing window shows nothing more: the job was stopped, not failed.
  if (fJobsEnded) return;
  Undo1->setEnabled(fUndoEnabled[0]);
  Undo2->setEnabled(fUndoEnabled[1]);
  UpdateCommands();
  std::string why = job->Failure();
  if (std::exception_ptr fatal = job->FatalException()) {
    // What ended a write is shown as a command's exception would be.
    if (job->Kind() == TFileJob::fjWrite) std::rethrow_exception(fatal);
    try {
      std::rethrow_exception(fatal);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
      why = "the file could not be read";
    }
  }
  // A stop asked for (Esc) is said as such, whatever the codec made of it.
  if (!why.empty() && job->StopRequested())
    why = job->Kind() == TFileJob::fjRead ? "the read was stopped" : "the save was stopped; the file is as it was";
  // A close that waited for this save goes on once the save is written (after the job has
  // left the registry); a failed or stopped save keeps the window, with its message.
  ended(*job, why);
  if (closeWhenSaved && why.empty()) QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

std::function<TForm1::TSaveChanges(const QString&)> TForm1::AskSaveChanges;

bool TForm1::MayDropEdits(std::function<void()> afterSave) {
  if (!fEdited || !fDocument->HasImage()) return true;
  const QString question = QStringLiteral("Save changes to %1?").arg(Shown(fDocument->FileName().filename()));
  TSaveChanges answer = scCancel;
  if (AskSaveChanges) {
    answer = AskSaveChanges(question);
  } else {
    QMessageBox box(QMessageBox::Question, Application.Title(), question,
                    QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box.setDefaultButton(QMessageBox::Save);
    box.setEscapeButton(QMessageBox::Cancel);
    // Alt+S and Alt+D as well as Return and Esc: the answer that drops the edits has a key too.
    box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
    box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
    const int chosen = box.exec();
    answer = chosen == QMessageBox::Save ? scSave : chosen == QMessageBox::Discard ? scDiscard : scCancel;
  }
  if (answer != scSave) return answer == scDiscard;
  const fs::path& name = fDocument->FileName();
  if (fFullImageJobs > 0) {
    ShowSaveFailure(name, "a filter is still changing the image; save when it has ended");
    return false;
  }
  if (std::string why = fDocument->WhyNotSave(); !why.empty()) {
    ShowSaveFailure(name, why);
    return false;
  }
  StartWrite(name, std::move(afterSave));
  return false;
}

TFileJob* TForm1::ReadJob(const fs::path& name) {
  return new TFileJob(fJobs, name, VistrelView1->IO()->Params(), *VistrelView1->VXBitmap(), *AVXBitmap,
                      *VistrelView2->VXBitmap());
}

void TForm1::TakeReadImage(TFileJob& job) {
  // As a load into the view would leave it: the image, the read's parameters, the view told.
  VistrelView1->VXBitmap()->TakeOver(job.Image());
  VistrelView1->IO()->Params().Assign(job.Params());
  VistrelView1->IOWorkEnd(vxftAfterLoad);
  VistrelView1->SetUpdateReason(vxurIO);
  VistrelView1->Update();
  VistrelView1->ImageChange(0);
  VistrelView1->VXBitmap()->SetModified(false);
  VistrelView1->ClearModified();
}

void TForm1::BuildCard(TFileJob* job) {
  // The fitted card kept for the previews: a copy of the card before its frame.
  auto pristineCard = std::make_unique<TVXBitmap>();
  if (job) pristineCard->Assign(&job->Card());
  fPristineCard = std::move(pristineCard);
  if (!job) {
    // A file that could not be read shows nothing, as before any open: not what the codec
    // read of it before it failed, which no command can work on.
    for (TVistrelView* view : {VistrelView1, VistrelView2}) {
      view->VXBitmap()->Allocate(1, 1, vx24RGB);
      view->Clear();
    }
    return;
  }
  // The card fitted on the job's thread, as VistrelView2->Assign(VistrelView1) and the fitting
  // would have made it; the frame and the shadow are added here.
  VistrelView2->SetBackground(VistrelView1->Background());
  VistrelView2->IO()->Params().Assign(VistrelView1->IO()->Params());
  VistrelView2->VXBitmap()->TakeOver(job->Card());
  VistrelView2->SetImageHasContent(VistrelView1->ImageHasContent());
  VistrelView2->ImageChange(2);
  FinishApplicationThumbnailCard(VistrelView2->VXBitmap());
}

void TForm1::ShowStatusFileInfo() {
  const fs::path& name = fDocument->FileName();
  const QFontMetrics canvas(font());
  StatusBar1->SetPanelText(spFolder, ShortenTextToWidth(true, Shown(name.parent_path()), canvas,
                                                        StatusBar1->PanelWidth(spFolder)));
  StatusBar1->SetPanelText(spFileName, ShortenTextToWidth(false, Shown(name.filename()), canvas,
                                                          StatusBar1->PanelWidth(spFileName)));
  if (fDocument->Unread()) {
    // No image: no size (the IO's parameters still hold the previous file's).
    StatusBar1->SetPanelText(spWidth, QString());
    StatusBar1->SetPanelText(spHeight, QString());
    return;
  }
  TIOParams& params = VistrelView1->IO()->Params();
  StatusBar1->SetPanelText(spWidth, QStringLiteral("Width: ") + IntToStrThousands(params.Width));
  StatusBar1->SetPanelText(spHeight, QStringLiteral("Height: ") + IntToStrThousands(params.Height));
}

void TForm1::ShowOpenFailure(const fs::path& name, const std::string& why) {
  const QString reason = Q(why), shown = Shown(name);
  // The system's own text may already name the file.
  MessageDlg(reason.contains(shown) ? reason + QStringLiteral(".")
                                    : QStringLiteral("Cannot open \"%1\": %2.").arg(shown, reason),
             mtWarning);
}

void TForm1::ShowSaveFailure(const fs::path& name, const std::string& why) {
  MessageDlg(QStringLiteral("Cannot save \"%1\": %2.").arg(Shown(name), Q(why)), mtError);
}

void TForm1::Open1Click(TObject*) {
  OpenPictureDialog1.Directory = DialogFolder();
  if (!OpenPictureDialog1.Execute(this)) return;
  OpenFile(NameFromDialog(OpenPictureDialog1.FileName));
}

void TForm1::OpenFile(const QString& FileName) { OpenFile(fs::path(QFile::encodeName(FileName).toStdString())); }

void TForm1::OpenFile(const fs::path& FileName) {
  if (fFileJob) return;  // one read or write at a time; "Open" is off meanwhile
  // A name that is no file (missing, a folder, a FIFO, which would wait for a writer) changes
  // nothing; the user learns why.
  if (std::string why = TDocument::WhyNotAFile(FileName); !why.empty()) {
    ShowOpenFailure(FileName, why);
    return;
  }
  // Edits not yet saved: saved first (the open follows the save), dropped, or the open is off.
  if (!MayDropEdits([this, FileName] {
        QMetaObject::invokeMethod(this, [this, FileName] { OpenFile(FileName); }, Qt::QueuedConnection);
      }))
    return;
  const fs::path full = fs::absolute(FileName).lexically_normal();
  OpenPictureDialog1.FileName = Shown(full);
  // The file is read into bitmaps of the job's own: the picture shown, its name, its edits and
  // its histories stay until the read has succeeded, and stay for good when it fails.
  if (std::string why = fDocument->BeginOpen(full); !why.empty()) {
    ShowOpenFailure(full, why);
    return;
  }
  appsettings::SetLastFolderOf(full);
  StartFileJob(ReadJob(full),
               [this](TFileJob& job, const std::string& why) { OpenEnded(job, why); });
}

void TForm1::OpenEnded(TFileJob& job, const std::string& why) {
  fDocument->EndOpen(job.FileName(), why);
  if (!why.empty()) {
    UpdateCommands();
    ShowOpenFailure(job.FileName(), why);
    return;
  }
  setWindowTitle(QString::fromUtf8(kMainWindowCaption) + QStringLiteral("- ") + Shown(fDocument->FileName()));
  fEdited = false;
  TakeReadImage(job);
  BuildCard(&job);
  VistrelView2->Update();
  AVXBitmap->TakeOver(job.Pristine());
  ShowStatusFileInfo();
  if (Fit1->isChecked()) VistrelView1->Fit(true, 0);
  VistrelView1->Update();
  // A new file starts new histories: an undo never brings back another file's picture.
  VistrelView1->Proc()->ClearAllUndo();
  VistrelView2->Proc()->ClearAllUndo();
  StatusBar1->SetPanelText(spUndoCount, QStringLiteral("Undo: 0"));
  Undo1->setEnabled(false);
  Undo2->setEnabled(false);
  UpdateCommands();
}

void TForm1::Reset1Click(TObject*) {
  if (!fDocument->HasFile() || fFileJob) return;
  if (std::string why = TDocument::WhyNotAFile(fDocument->FileName()); !why.empty()) {
    MessageDlg(QStringLiteral("Cannot reload \"%1\": %2.").arg(AFilename(), Q(why)), mtWarning);
    return;
  }
  ARunTheThread = false;
  ResetPanelSliders();
  ARunTheThread = true;
  if (std::string why = fDocument->BeginReset(); !why.empty()) return;
  StartFileJob(ReadJob(fDocument->FileName()),
               [this](TFileJob& job, const std::string& why) { ResetEnded(job, why); });
}

void TForm1::ResetEnded(TFileJob& job, const std::string& why) {
  // A reset the user stopped leaves the window as it was: the picture, its edits and its
  // histories; only the reason is shown.
  if (!why.empty() && job.StopRequested()) {
    fDocument->CancelRead();
    UpdateCommands();
    MessageDlg(QStringLiteral("Cannot reload \"%1\": %2.").arg(AFilename(), Q(why)), mtWarning);
    return;
  }
  fDocument->EndRead(why);
  fEdited = false;
  if (why.empty()) TakeReadImage(job);
  BuildCard(why.empty() ? &job : nullptr);
  if (why.empty()) AVXBitmap->TakeOver(job.Pristine());
  else AVXBitmap->Assign(VistrelView1->VXBitmap());
  VistrelView2->Update();
  UpdateCommands();
  if (!why.empty()) MessageDlg(QStringLiteral("Cannot reload \"%1\": %2.").arg(AFilename(), Q(why)), mtWarning);
}

void TForm1::StartWrite(const fs::path& name, std::function<void()> succeeded) {
  // The write works on a copy, so the view may repaint the image while it runs.
  TVXBitmap snapshot;
  TVXBitmap* image = VistrelView1->VXBitmap();
  snapshot.SetMinFileSize(image->MinFileSize());
  snapshot.Assign(image);
  if (snapshot.IsEmpty() && !image->IsEmpty()) {
    ShowSaveFailure(name, "there is no room for a copy of the image to write: " + snapshot.StorageFailure());
    return;
  }
  StartFileJob(new TFileJob(fJobs, name, snapshot, VistrelView1->IO()->Params()),
               [this, succeeded = std::move(succeeded)](TFileJob& job, const std::string& why) {
                 // A save that failed leaves the file as it was; the user is told rather than
                 // left to believe the image is kept.
                 if (!why.empty()) {
                   ShowSaveFailure(job.FileName(), why);
                   return;
                 }
                 fEdited = false;
                 if (succeeded) succeeded();
               });
}

void TForm1::Save1Click(TObject*) {
  if (!fDocument->HasFile() || fFileJob || fFullImageJobs > 0) return;  // "Save" never creates a file
  if (std::string why = fDocument->WhyNotSave(); !why.empty()) {
    ShowSaveFailure(fDocument->FileName(), why);
    return;
  }
  StartWrite(fDocument->FileName(), nullptr);
}

void TForm1::SaveAs1Click(TObject*) {
  if (fFileJob || fFullImageJobs > 0) return;
  SavePictureDialog1.FileName = fDocument->HasFile() ? Shown(fDocument->FileName().filename()) : QString();
  SavePictureDialog1.Directory = DialogFolder();
  SavePictureDialog1.DefaultExt = QStringLiteral("jpg");
  if (!SavePictureDialog1.Execute(this)) return;
  const fs::path name = NameFromDialog(SavePictureDialog1.FileName);
  const std::string ext = ExtractFileExt(name.native());
  const TVXFileFormatInfo* format = FindFormatInfoByExtension(ext);
  if (!format || !format->Writer()) {
    ShowSaveFailure(name, (ext.empty() ? std::string("the name has no extension to choose a format by")
                                       : "the suite cannot write " + ext + " files") +
                              ". It writes " + WritableFormats().toStdString());
    return;
  }
  // A name in a folder that is not there is refused before the options are asked for.
  std::error_code ec;
  const fs::path folder = fs::absolute(name, ec).parent_path();
  if (!fs::is_directory(folder, ec)) {
    ShowSaveFailure(name, fs::exists(folder, ec) ? "\"" + Shown(folder).toStdString() + "\" is not a folder"
                                                 : "the folder \"" + Shown(folder).toStdString() + "\" does not exist");
    return;
  }
  TPreviewParam page;
  TVistrelIO* io = VistrelView1->IO();
  // The page the format declares (the JPEG 2000 code stream shares the JPEG 2000 page).
  if (PreviewPageOfFileType(FileTypeFromExtension(ext), page)) {
    // Cancel writes nothing, whatever the format.
    if (!io->DoPreviews(TPreviewParams{page})) return;
  } else {
    MessageDlg(QStringLiteral("%1 has no options page: \"%2\" is written with the format's default options.")
                   .arg(Q(format->FullName), Shown(name)),
               mtInformation);
  }
  StartWrite(name, [this, name] {
    fDocument->SavedAs(name);
    appsettings::SetLastFolderOf(fDocument->FileName());
  });
}

void TForm1::Information1Click(TObject*) {
  // Created for each showing, shown modally, and freed when it closes (also when showing
  // raises: the window is owned by the pointer as well as by this window).
  auto Form2 = std::make_unique<TForm2>(this);
  Form2->ShowModal();
}
