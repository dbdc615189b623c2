#pragma once
// Reading rich text (RTF) into a QTextDocument, as the platform's rich-text edit shows a file.
//
// The reader understands groups, control words and symbols, the font and colour tables, the
// character formatting (bold, italic, underline, strike-through, size, font, colours, super-
// and subscript), paragraphs with their alignment and indents, line breaks, tabs, \'hh in the
// document's or the font's code page and \uN with its \ucN fallback. Ignorable destinations
// (\*), pictures, objects, headers, footers, the style sheet and the other destinations that
// hold no body text are skipped without losing the text around them.
//
// Every input is hostile: a truncated file, unbalanced braces, absurd parameters or deep
// nesting give as much text as could be read, never a crash, a hang or unbounded memory.
#include <QByteArray>
#include <QString>

#include <cstdint>

class QTextDocument;

// What a document may build. Past either of the first two bounds the rest is not read, and a
// last paragraph says that the document is not shown whole. A run of more letters than
// kRichTextMaxUnbroken without a place to break the line gets an invisible break (a zero-width
// space), which keeps the text layout linear in the run's length.
inline constexpr int kRichTextMaxCharacters = 1'000'000;
inline constexpr int kRichTextMaxParagraphs = 20'000;
inline constexpr int kRichTextMaxUnbroken = 256;
// The largest file LoadRichTextFile reads.
inline constexpr std::int64_t kRichTextMaxFileBytes = 16 << 20;

// True when data starts, after white space, with "{\rtf".
bool IsRtf(const QByteArray& data);

// Replaces the document's content with the text and formatting of the RTF in data.
void ReadRtf(const QByteArray& data, QTextDocument& doc);

// As a rich-text edit loads a file: RTF when data is RTF, else plain text (UTF-8, or
// Windows-1252 when it is not valid UTF-8).
void LoadRichText(const QByteArray& data, QTextDocument& doc);

// Loads a file the same way. A file that cannot be opened or read raises EFileError naming it.
void LoadRichTextFile(const QString& fileName, QTextDocument& doc);
