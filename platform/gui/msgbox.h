#pragma once
// Message boxes. Tests replace the display to record the messages instead of opening
// modal boxes.
#include <QString>

#include <functional>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// A modal box with an OK button, captioned with the application's title.
void MessageDlg(const QString& Msg, TMsgDlgType DlgType);
// A plain message (MessageDlg with mtCustom).
void ShowMessage(const QString& Msg);

using TMessageDisplay = std::function<void(const QString& Msg, TMsgDlgType DlgType)>;
// Replaces the display; an empty function restores the message box. Returns the previous one.
TMessageDisplay SetMessageDisplay(TMessageDisplay display);
