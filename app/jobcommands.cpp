// The filter and undo commands of the main window, the end of a job, and the port the jobs
// address.
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QThread>

#include <cxxabi.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "app/filterpanel.h"
#include "app/mainwindow.h"
#include "platform/gui/application.h"
#include "platform/gui/cursor.h"
#include "platform/gui/msgbox.h"
#include "platform/gui/statusbar.h"
#include "suite/bitmap/vxxBitmaps.h"
#include "suite/proc/filters.h"
#include "suite/view/vistrelview.h"

namespace {

constexpr int kUndoPauseMs = 250;
const QColor kGold(255, 215, 0);  // clGold

// Name of the class of the exception in flight; call only inside a catch block.
QString CurrentExceptionClassName() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return QStringLiteral("Exception");
  int status = 0;
  char* name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
  const QString result = QString::fromUtf8(status == 0 && name ? name : t->name());
  std::free(name);
  return result;
}

// The slider's position for a parameter's default; 0 for a parameter without one.
int DefaultPosition(const TPanelSlider& row) {
  const TFilterDescriptor* d = FindFilter(row.Filter);
  if (!d || row.Param >= int(d->Params.size()) || d->Params[std::size_t(row.Param)].Required()) return 0;
  return int(std::lround(d->Params[std::size_t(row.Param)].Default / row.Scale));
}

}  // namespace

void TForm1::StartJob(bool setApply, bool apply, bool setProcedure, TImageProcessProcedure procedure) {
  Undo1->setEnabled(false);
  AThread = new TProcessingThread(this, true);
  if (setApply) AThread->SetApply(apply);
  if (setProcedure) AThread->SetImageProcessProcedure(procedure);
  AThread->OnTerminate = [this](TObject* Sender) { ThreadTerminate(Sender); };
  if (OnJobCreated) OnJobCreated(AThread);
  if (AThread->Apply()) {
    ++fFullImageJobs;
    UpdateCommands();
  }
  AThread->Start();
}

void TForm1::ResetPanelSliders() {
  const auto rows = PanelSliders();
  for (std::size_t i = 0; i < rows.size() && i < fPanelSliders.size(); ++i)
    fPanelSliders[i]->setValue(DefaultPosition(rows[i]));
}

void TForm1::PanelSliderChange(const TPanelSlider& row) {
  if (ARunTheThread) StartJob(true, false, true, row.Procedure);
}

void TForm1::PanelButtonClick(const TPanelButton& row) { StartJob(true, row.Apply, true, row.Procedure); }

void TForm1::AutoEnhabce1Click(TObject*) {
  Undo1->setEnabled(false);
  Undo1->setEnabled(false);
  // The disabled button is painted before the job starts.
  Application.ProcessMessages();
  StartJob(false, false, true, epAutoEnhance1);
}

void TForm1::AutoEnhance2Click(TObject*) { StartJob(false, false, true, epAutoEnhance2); }
void TForm1::AutoEnhance3Click(TObject*) { StartJob(false, false, true, epAutoEnhance3); }

void TForm1::TintTrackBar1Change(TObject*) {
  if (ARunTheThread) StartJob(true, false, true, epTint);
}

void TForm1::ContrastTrackBar1Change(TObject*) {
  if (ARunTheThread) StartJob(true, false, true, epContrast);
}

void TForm1::BrightnessTrackBar1Change(TObject*) {
  if (ARunTheThread) StartJob(true, false, true, epBrightness);
}

void TForm1::ApplyAutoEnhance1Click(TObject*) { StartJob(true, true, true, epAutoEnhance1); }
void TForm1::ApplyAutoEnhance2Click(TObject*) { StartJob(true, true, true, epAutoEnhance2); }
void TForm1::ApplyAutoEnhance3Click(TObject*) { StartJob(true, true, true, epAutoEnhance3); }
void TForm1::ApplyTint1Click(TObject*) { StartJob(true, true, true, epTint); }
void TForm1::ApplyContrast1Click(TObject*) { StartJob(true, true, true, epContrast); }
void TForm1::ApplyBrightness1Click(TObject*) { StartJob(true, true, true, epBrightness); }

void TForm1::Process1Click(TObject*) {
  SetBackgroundColor(ThreadPanel1, kGold);
  for (QLabel* l : {LabelThread1, LabelProcedure1}) SetBackgroundColor(l, Qt::white);
  StartJob(false, false, false, epNone);
}

void TForm1::Cancel1Click(TObject*) {
  if (!AThread) return;
  AThread->Terminate();
  SetJobThreadCaption(QStringLiteral("Thread is Not Running..."));
}

// Restores the newest snapshot of the view's history and drops it; the button's hint then
// names the snapshot next in line. The full image's undo pauses so that the label is read.
void TForm1::UndoView(TVistrelView* view, QPushButton* button, bool pause) {
  THourGlass hourglass;
  SetProcedureCaption(QStringLiteral("Undoing ") + Hint(button));
  LabelProcedure1->repaint();
  if (pause) QThread::msleep(kUndoPauseMs);
  TVistrelProc* proc = view->Proc();
  proc->Undo(false);
  proc->ClearUndo();
  SetHint(button, QString::fromStdString(proc->UndoCaptions(0)));
  button->setEnabled(proc->CanUndo());
  SetProcedureCaption(QString());
  StatusBar1->SetPanelText(spUndoCount, QStringLiteral("Undo: ") + QString::number(proc->UndoCount()));
}

void TForm1::Undo1Click(TObject*) {
  // An undo while an "Apply" works would take back the job's own snapshot, and the result it
  // publishes afterwards could then never be undone.
  if (fFullImageJobs > 0) return;
  UndoView(VistrelView1, Undo1, true);
  fEdited = true;  // the image now differs from what was last saved
}
void TForm1::Undo2Click(TObject*) { UndoView(VistrelView2, Undo2, false); }

void TForm1::ThreadTerminate(TObject* Sender) {
  auto* thread = dynamic_cast<TThread*>(Sender);
  if (!thread) throw EAssertionFailed("Assertion failure", "Unit1", 716);
  if (std::exception_ptr fatal = thread->FatalException()) {
    try {
      std::rethrow_exception(fatal);
    } catch (const Exception& e) {
      Application.ShowException(e);
    } catch (...) {
      ShowMessage(CurrentExceptionClassName());
    }
  }
  SetJobThreadCaption(QStringLiteral("Thread is not running..."));
  // A result that belonged to an image no longer shown was dropped; the user learns so rather
  // than wondering where it went.
  auto* job = dynamic_cast<TProcessingThread*>(thread);
  if (job && job->Apply() && fFullImageJobs > 0) {
    --fFullImageJobs;
    UpdateCommands();
  }
  SetProcedureCaption(job && job->ResultDropped() ? QStringLiteral("Result dropped: the image was replaced")
                                                  : QStringLiteral("Image Processing Complete..."));
  // During a read or a write Undo waits for it, and comes back on when it has ended; while an
  // "Apply" still works, it stays off until the last one has ended.
  if (fFileJob) fUndoEnabled[0] = fFullImageJobs == 0;
  else Undo1->setEnabled(fFullImageJobs == 0);
  // The gauge shows the file job's progress meanwhile.
  if (!fFileJob) Gauge1->setValue(0);
  StatusBar1->SetPanelText(spUndoCount, QStringLiteral("Undo: ") + QString::number(VistrelView1->Proc()->UndoCount()));
  AThread = nullptr;
}

// ---- the job port

TVistrelView* TForm1::TargetView(TJobTarget target) const {
  return target == jtFullImage ? VistrelView1 : VistrelView2;
}

void TForm1::SetJobThreadCaption(const QString& text) {
  LabelThread1->setText(text);
  LabelThread1->adjustSize();
}

void TForm1::SetJobProcedureCaption(const QString& text) { SetProcedureCaption(text); }
void TForm1::SetJobGaugeProgress(int per) { Gauge1->setValue(per); }
void TForm1::SetJobUndoCountText(const QString& text) { StatusBar1->SetPanelText(spUndoCount, text); }

void TForm1::SetJobUndoHint(TJobTarget target, const QString& hint) {
  SetHint(target == jtFullImage ? Undo1 : Undo2, hint);
}

void TForm1::SetJobUndoEnabled(TJobTarget target, bool enabled) {
  if (target == jtFullImage) Undo1->setEnabled(enabled && fFullImageJobs == 0);
  else Undo2->setEnabled(enabled);
}

std::vector<double> TForm1::JobArguments(const TFilterDescriptor& filter) {
  std::vector<double> args;
  for (const TFilterParam& p : filter.Params) args.push_back(p.Default);
  const auto rows = PanelSliders();
  for (std::size_t i = 0; i < rows.size() && i < fPanelSliders.size(); ++i)
    if (filter.Name == rows[i].Filter && rows[i].Param < int(args.size()))
      args[std::size_t(rows[i].Param)] = fPanelSliders[i]->value() * rows[i].Scale;
  return args;
}

void TForm1::SaveJobUndo(TJobTarget target, const std::string& caption) {
  TargetView(target)->Proc()->SaveUndo(caption, vxuImage, false, 0, nullptr);
}

int TForm1::JobUndoCount(TJobTarget target) { return TargetView(target)->Proc()->UndoCount(); }
bool TForm1::JobCanUndo(TJobTarget target) { return TargetView(target)->Proc()->CanUndo(); }

void TForm1::PublishJobResult(TJobTarget target, TVXBitmap& result) {
  TVistrelView* view = TargetView(target);
  if (target == jtFullImage) fEdited = true;
  view->VXBitmap()->Assign(&result);
  view->Update();
}
