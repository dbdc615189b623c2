#pragma once
// TForm1, the main window: the full-image view with its slide-in processing panel (the
// thumbnail card, the filter sliders and buttons), the command bar, the gauge, the thread
// labels and the status bar, and every command of the application. The window is also the
// port the processing jobs address (IVXJobPort); it ends every running job before it goes.
//
// Its rooms: mainwindow.cpp builds, lays out and wires the controls and runs the window's
// life; filecommands.cpp holds the file commands over the document (document.h);
// jobcommands.cpp the filter and undo commands and the job port; filterpanel.cpp the table of
// the panel's filter controls.
//
// This header stands for the application's main unit; the status bar's text functions
// (ShortenTextToWidth, AddThousandSeparators, IntToStrThousands) come with it.
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/document.h"
#include "app/filejob.h"
#include "app/jobport.h"
#include "app/jobs.h"
#include "app/processingthread.h"
#include "platform/core/tobject.h"
#include "platform/gui/controls.h"
#include "platform/gui/picturedialogs.h"
#include "platform/gui/textutil.h"

class QCheckBox;
class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;
class TStatusBar;
class TVistrelView;
class TVXBitmap;

// Caption of the window before any file is opened.
inline constexpr const char* kMainWindowCaption = "Processing An Image with Vistrel In A Thread";
// The application object's title.
inline constexpr const char* kApplicationTitle = "VistrelVect Image Processing in a Thread";

enum TCloseAction { caNone, caHide, caFree, caMinimize };

// The panels of StatusBar1, left to right.
enum TStatusPanel { spFolder, spFileName, spWidth, spHeight, spUndoCount, spSpare };

struct TPanelSlider;
struct TPanelButton;

class TForm1 : public QWidget, public TObject, public IVXJobPort {
  Q_OBJECT
public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // ---- fields
  std::unique_ptr<TVXBitmap> AVXBitmap;  // the pristine image
  TProcessingThread* AThread = nullptr;  // the latest started job (not owned)
  bool ARunTheThread = false;            // gate of the slider commands
  // The opened file, target of "Save", as it is shown (the document holds its bytes).
  QString AFilename() const;
  TDocument& Document() { return *fDocument; }

  // ---- controls, top to bottom
  QWidget* ThreadPanel1 = nullptr;
  QLabel* LabelThread1 = nullptr;
  QLabel* LabelProcedure1 = nullptr;
  QToolButton* ViewProcessingPanel1 = nullptr;
  QWidget* Panel3 = nullptr;
  TVistrelView* VistrelView1 = nullptr;
  QWidget* ProcessingPanel1 = nullptr;
  QLabel* Label2 = nullptr;
  QSlider* TintTrackBar1 = nullptr;
  QPushButton* ApplyTint1 = nullptr;
  QLabel* Label3 = nullptr;
  QSlider* ContrastTrackBar1 = nullptr;
  QPushButton* ApplyContrast1 = nullptr;
  QLabel* Label4 = nullptr;
  QSlider* BrightnessTrackBar1 = nullptr;
  QPushButton* ApplyBrightness1 = nullptr;
  QPushButton* AutoEnhabce1 = nullptr;
  QPushButton* ApplyAutoEnhance1 = nullptr;
  QPushButton* AutoEnhance2 = nullptr;
  QPushButton* ApplyAutoEnhance2 = nullptr;
  QPushButton* AutoEnhance3 = nullptr;
  QPushButton* ApplyAutoEnhance3 = nullptr;
  QPushButton* Reset1 = nullptr;
  QPushButton* Undo2 = nullptr;
  TVistrelView* VistrelView2 = nullptr;
  QWidget* Panel4 = nullptr;
  QWidget* Panel1 = nullptr;
  QToolButton* Open1 = nullptr;
  QPushButton* Save1 = nullptr;
  QPushButton* SaveAs1 = nullptr;
  QCheckBox* Fit1 = nullptr;
  QPushButton* Undo1 = nullptr;
  QPushButton* Information1 = nullptr;
  QProgressBar* Gauge1 = nullptr;
  QPushButton* Exit1 = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  TOpenPictureDialog OpenPictureDialog1;
  TSavePictureDialog SavePictureDialog1;

  // ---- handlers: start-up and window
  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void Exit1Click(TObject* Sender);
  void Fit1Click(TObject* Sender);
  void VistrelView1Resize(TObject* Sender);
  void VistrelView1MouseMove(TObject* Sender, TShiftState Shift, int X, int Y);
  void ViewProcessingPanel1Click(TObject* Sender);
  void VistrelView1Progress(TObject* Sender, int per);
  void VistrelView1FinishWork(TObject* Sender);

  // ---- file commands
  void Open1Click(TObject* Sender);
  void Reset1Click(TObject* Sender);
  void Save1Click(TObject* Sender);
  // Save As: the save options dialog's command fills this in.
  void SaveAs1Click(TObject* Sender);
  // The information window's command fills this in.
  void Information1Click(TObject* Sender);

  // ---- filter and undo commands
  void AutoEnhabce1Click(TObject* Sender);
  void AutoEnhance2Click(TObject* Sender);
  void AutoEnhance3Click(TObject* Sender);
  void TintTrackBar1Change(TObject* Sender);
  void ContrastTrackBar1Change(TObject* Sender);
  void BrightnessTrackBar1Change(TObject* Sender);
  void ApplyAutoEnhance1Click(TObject* Sender);
  void ApplyAutoEnhance2Click(TObject* Sender);
  void ApplyAutoEnhance3Click(TObject* Sender);
  void ApplyTint1Click(TObject* Sender);
  void ApplyContrast1Click(TObject* Sender);
  void ApplyBrightness1Click(TObject* Sender);
  void Process1Click(TObject* Sender);
  void Cancel1Click(TObject* Sender);
  void Undo1Click(TObject* Sender);
  void Undo2Click(TObject* Sender);
  void ThreadTerminate(TObject* Sender);

  // Opens FileName as "Open" does after its dialog (the command line and a dropped file
  // come here too). The path is the file system's bytes, which need not be UTF-8. The file is
  // read on a file job's thread; the open's remaining steps run when the read has ended.
  // While a file is read or written, a further open is ignored.
  void OpenFile(const std::filesystem::path& FileName);
  void OpenFile(const QString& FileName);

  // The hint of a control (kept also for controls that do not show it).
  static QString Hint(const QWidget* control);
  static void SetHint(QWidget* control, const QString& hint);

  // Called with every job a command creates, before it starts (a test gives a job a
  // failing filter through it).
  std::function<void(TProcessingThread* Job)> OnJobCreated;

  // The answers to "Save changes to NAME?", asked when an open or the close would drop edits
  // not yet saved.
  enum TSaveChanges { scSave, scDiscard, scCancel };
  // Asks the question; a test sets it to answer without a modal box (empty: the box).
  static std::function<TSaveChanges(const QString& Question)> AskSaveChanges;
  // The full image has been changed (an "Apply", an undo) since it was opened or saved.
  bool Edited() const { return fEdited; }
  // The read or write under way (an open, a reset, a save), or null. Only one runs at a time;
  // meanwhile the commands that need or change the image, and "Open", are off.
  TFileJob* FileJob() const { return fFileJob; }

  // True while the processing panel is in, or sliding in.
  bool ProcessingPanelShown() const { return fPanelShown; }
  // True while the panel slides.
  bool ProcessingPanelSliding() const;

  // The panel's sliders and buttons in the order of the tables of filterpanel.cpp.
  const std::vector<QSlider*>& PanelSliderControls() const { return fPanelSliders; }
  const std::vector<QPushButton*>& PanelButtonControls() const { return fPanelButtons; }

  // ---- IVXJobPort
  TVXBitmap* JobPristineBitmap() override { return AVXBitmap.get(); }
  TVXBitmap* JobPristineCard() override { return fPristineCard.get(); }
  std::uint64_t JobImageGeneration() override { return fDocument->Generation(); }
  void SetJobThreadCaption(const QString& text) override;
  void SetJobProcedureCaption(const QString& text) override;
  void SetJobGaugeProgress(int per) override;
  void SetJobUndoCountText(const QString& text) override;
  void SetJobUndoHint(TJobTarget target, const QString& hint) override;
  void SetJobUndoEnabled(TJobTarget target, bool enabled) override;
  std::vector<double> JobArguments(const TFilterDescriptor& filter) override;
  void SaveJobUndo(TJobTarget target, const std::string& caption) override;
  int JobUndoCount(TJobTarget target) override;
  bool JobCanUndo(TJobTarget target) override;
  void PublishJobResult(TJobTarget target, TVXBitmap& result) override;
  TJobRegistry& JobRegistry() override { return fJobs; }

protected:
  void resizeEvent(QResizeEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

private:
  void CreateControls();
  void CreatePanelControls();
  void PlacePanelControls(int dy);
  // Sets the panel's sliders to their descriptors' defaults (no job starts).
  void ResetPanelSliders();
  void PanelSliderChange(const TPanelSlider& row);
  void PanelButtonClick(const TPanelButton& row);
  // Enables the commands that need an image when one is open.
  void UpdateCommands();
  void ConnectHandlers();
  void AlignControls();
  void PlaceProcessingPanel();
  void PlaceProcedureLabel();
  void SetProcedureCaption(const QString& text);
  void ShowProcessingPanel();
  void HideProcessingPanel();
  void SlidePanelTo(bool shown);
  // The job commands' common steps: Undo1 off, a new job, its target and filter, the end
  // handler, start.
  void StartJob(bool setApply, bool apply, bool setProcedure, TImageProcessProcedure procedure);
  void UndoView(TVistrelView* view, QPushButton* button, bool pause);
  // The file job's course: started with the steps to run on its end (on the main thread,
  // unless the window is closing), its progress shown once it has taken longer than a glance.
  void StartFileJob(TFileJob* job, std::function<void(TFileJob& job, const std::string& why)> ended);
  void FileJobEnded(TFileJob* job);
  // Shows the job's caption, pointer and gauge (at once when now, else once the job has run
  // longer than a glance).
  void ShowFileJobProgress(bool now = false);
  QString FileJobCaption() const;
  // What the open and the reset do with a read that ended.
  void OpenEnded(TFileJob& job, const std::string& why);
  void ResetEnded(TFileJob& job, const std::string& why);
  // A read of name with the full view's settings, into bitmaps stored as the window's are.
  TFileJob* ReadJob(const std::filesystem::path& name);
  // The image read put into the full view, as a load into the view would.
  void TakeReadImage(TFileJob& job);
  // A write of a snapshot of the image to name; ended runs after a write that succeeded.
  void StartWrite(const std::filesystem::path& name, std::function<void()> succeeded);
  // The card of the image read (null: the document could not be read).
  void BuildCard(TFileJob* job);
  void ShowStatusFileInfo();
  void ShowOpenFailure(const std::filesystem::path& name, const std::string& why);
  void ShowSaveFailure(const std::filesystem::path& name, const std::string& why);
  // Where the open and save dialogs start: the image's folder, else the folder used last.
  QString DialogFolder() const;
  void EndAllJobs();
  // Whether a command that replaces or closes the image may go on: yes without edits not yet
  // saved, or when the user discards them. "Save" starts the save, runs afterSave once it has
  // been written, and says no (as does "Cancel", or a save that cannot start).
  bool MayDropEdits(std::function<void()> afterSave);
  TVistrelView* TargetView(TJobTarget target) const;

  std::unique_ptr<TDocument> fDocument;
  // AVXBitmap fitted to the card, as the last open or reset read it (empty after a failed one).
  std::unique_ptr<TVXBitmap> fPristineCard;
  std::vector<QSlider*> fPanelSliders;
  std::vector<QPushButton*> fPanelButtons;
  std::vector<QLabel*> fPanelLabels;
  TJobRegistry fJobs;
  QPropertyAnimation* fSlide = nullptr;
  bool fPanelShown = true;
  bool fJobsEnded = false;
  TFileJob* fFileJob = nullptr;  // freed by itself after FileJobEnded
  std::function<void(TFileJob&, const std::string&)> fFileJobEnded;
  QTimer* fFileJobTimer = nullptr;
  bool fFileJobShown = false;  // its caption and gauge are showing
  QString fFileJobCaption;
  int fFullImageJobs = 0;  // "Apply" jobs under way: "Save", "SaveAs..." and Undo wait for their result
  bool fEdited = false;
  bool fCloseWhenSaved = false;  // the window was closed during a save: it closes when the save has ended
  bool fUndoEnabled[2] = {};  // Undo1 and Undo2 as they were when the file job began
};

// The window the application runs (null when none exists).
extern TForm1* Form1;

// The open dialog's filter (the formats the suite reads, then every file) and the save
// dialog's (the formats it writes).
QString OpenDialogFilter();
QString SaveDialogFilter();
