#include "suite/bitmap/rowcursor.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <utility>

TRowCursor::TRowCursor(TVXBitmap& bmp, TRowUse use, int first, int last, std::int64_t budget, std::int64_t offset,
                       std::int64_t bytes)
    : fBmp(bmp), fUse(use), fCopies(!bmp.RowsAreStable()) {
  const std::int64_t rowLen = bmp.RowLen();
  if (last >= first && (first < 0 || last >= bmp.Height())) throw std::out_of_range("rows outside the bitmap");
  if (bytes < 0) bytes = rowLen - offset;
  if (offset < 0 || bytes < 0 || offset + bytes > rowLen) throw std::out_of_range("bytes outside the row");
  fBase = first;
  fLimit = last >= first ? last + 1 : first;
  fOffset = offset;
  fBytes = bytes;
  Init(budget, std::int64_t(fLimit) - fBase);
}

TRowCursor::TRowCursor(TVXBitmap& bmp, TRowUse use, std::vector<int> rows, std::int64_t budget)
    : fBmp(bmp), fUse(use), fCopies(!bmp.RowsAreStable()), fIsList(true), fList(std::move(rows)) {
  const int h = bmp.Height();
  for (int r : fList)
    if (r < 0 || r >= h) throw std::out_of_range("rows outside the bitmap");
  fLimit = int(fList.size());
  fBytes = bmp.RowLen();
  Init(budget, fLimit);
}

void TRowCursor::Init(std::int64_t budget, std::int64_t distinct) {
  fBegin = fEnd = fBase;
  fPtr.resize(std::size_t(fLimit - fBase));
  if (!fCopies || distinct <= 0) return;
  const std::int64_t bytes = std::max<std::int64_t>(fBytes, 1);
  fCapacity = int(std::clamp<std::int64_t>(budget / bytes, 1, distinct));
  // Rows only read are the bitmap's own mapped rows (GetRow); the others are copied into a
  // buffer that is not zeroed, so a page is touched only when a row is copied into it.
  if (!Mapped()) fBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(fCapacity) * std::size_t(bytes));
}

TRowCursor::~TRowCursor() {
  if (fHeld.empty()) return;
  try {
    Release();
  } catch (...) {
    // an exception has already left the caller; a failing temporary file fails the
    // operation through Next or Finish
  }
}

bool TRowCursor::Next(int& begin, int& end, int maxRows) {
  Release();
  if (fEnd >= fLimit) {
    fBegin = fEnd = begin = end = fLimit;
    return false;
  }
  const int cap = std::max(1, std::min(maxRows, fCapacity));
  fBegin = fEnd;
  std::vector<Held> held;
  if (!fIsList) {
    fEnd = int(std::min<std::int64_t>(std::int64_t(fBegin) + cap, fLimit));
    for (int y = fBegin; y < fEnd; ++y) {
      if (fCopies) held.push_back({y, Mapped() ? nullptr : RingSlot(y)});
      else fPtr[std::size_t(y - fBase)] = Own(y);
    }
    // Held only once read: copies that could not be read in must never be written back.
    ReadIn(held);
    for (const Held& h : held) fPtr[std::size_t(h.row - fBase)] = h.copy;
  } else if (!fCopies && cap >= fLimit - fBegin) {
    // Every item at once: no distinct rows to count.
    for (int k = fBegin; k < fLimit; ++k) {
      const std::size_t i = std::size_t(k);
      fPtr[i] = k > fBegin && fList[i] == fList[i - 1] ? fPtr[i - 1] : Own(fList[i]);
    }
    fEnd = fLimit;
  } else {
    // The distinct rows of the block in order of first use, and for each item its row's index.
    std::unordered_map<int, int> seen;
    std::vector<int> distinct, index;
    int k = fBegin;
    for (; k < fLimit; ++k) {
      const int row = fList[std::size_t(k)];
      auto it = seen.find(row);
      if (it == seen.end()) {
        if (int(distinct.size()) >= cap) break;
        it = seen.emplace(row, int(distinct.size())).first;
        distinct.push_back(row);
      }
      index.push_back(it->second);
    }
    fEnd = k;
    std::vector<std::uint8_t*> ptrs(distinct.size());
    for (std::size_t i = 0; i < distinct.size(); ++i) {
      if (fCopies) held.push_back({distinct[i], Mapped() ? nullptr : Slot(std::int64_t(i))});
      else ptrs[i] = Own(distinct[i]);
    }
    ReadIn(held);
    for (std::size_t i = 0; i < held.size(); ++i) ptrs[i] = held[i].copy;
    for (int j = fBegin; j < fEnd; ++j) fPtr[std::size_t(j)] = ptrs[std::size_t(index[std::size_t(j - fBegin)])];
  }
  fHeld = std::move(held);
  begin = fBegin;
  end = fEnd;
  return true;
}

void TRowCursor::Cover(int first, int last) {
  if (fIsList) throw std::logic_error("Cover needs a cursor over a range of rows");
  if (last < first || first < fBase || last >= fLimit) throw std::out_of_range("rows outside the cursor");
  if (first >= fBegin && last < fEnd) return;
  const int n = last - first + 1;
  if (fCopies && n > fCapacity) {
    // A window wider than the budget: start again with room for it.
    Release();
    fBegin = fEnd = first;
    fCapacity = n;
    if (!Mapped())
      fBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t(n) * std::size_t(std::max<std::int64_t>(fBytes, 1)));
  }
  if (fCopies) {
    // The rows that leave go back before their slots take the rows that come in.
    std::vector<Held> leaving, kept;
    for (const Held& h : fHeld) (h.row < first || h.row > last ? leaving : kept).push_back(h);
    fHeld = std::move(kept);
    WriteBack(std::move(leaving));
  }
  std::vector<Held> entering;
  for (int y = first; y <= last; ++y) {
    if (y >= fBegin && y < fEnd) continue;
    if (fCopies) entering.push_back({y, Mapped() ? nullptr : RingSlot(y)});
    else fPtr[std::size_t(y - fBase)] = Own(y);
  }
  fBegin = first;
  fEnd = last + 1;
  ReadIn(entering);
  for (const Held& h : entering) fPtr[std::size_t(h.row - fBase)] = h.copy;
  fHeld.insert(fHeld.end(), entering.begin(), entering.end());
}

void TRowCursor::Finish() {
  Release();
  fBegin = fEnd = fLimit;
}

void TRowCursor::Release() {
  if (fHeld.empty()) return;
  std::vector<Held> rows;
  rows.swap(fHeld);
  WriteBack(std::move(rows));
}

void TRowCursor::ReadIn(std::vector<Held>& rows) {
  if (rows.empty()) return;
  if (fUse == TRowUse::Write) {
    for (const Held& h : rows) std::memset(h.copy, 0, std::size_t(fBytes));
    return;
  }
  // Mapped read-only, so that releasing a row writes nothing.
  TVXAccessScope read(fBmp, TVXDataAccessSet{vxdRead});
  if (Mapped()) {
    std::size_t mapped = 0;
    try {
      for (; mapped < rows.size(); ++mapped) rows[mapped].copy = fBmp.GetRow(rows[mapped].row) + fOffset;
    } catch (...) {
      rows.resize(mapped);
      Unmap(rows);
      throw;
    }
    return;
  }
  for (const Held& h : rows) std::memcpy(h.copy, Own(h.row), std::size_t(fBytes));
}

void TRowCursor::Unmap(const std::vector<Held>& rows) noexcept {
  // Latest first, the order in which the bitmap finds them fastest.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    try {
      fBmp.FreeRow(it->row);
    } catch (...) {
      // a row mapped read-only writes nothing back
    }
  }
}

void TRowCursor::WriteBack(std::vector<Held> rows) {
  if (rows.empty()) return;
  if (fUse == TRowUse::Read) {
    if (Mapped()) Unmap(rows);
    return;
  }
  if (fUse == TRowUse::ReadWrite) {
    TVXAccessScope read(fBmp, TVXDataAccessSet{vxdRead});
    std::erase_if(rows, [&](const Held& h) { return std::memcmp(Own(h.row), h.copy, std::size_t(fBytes)) == 0; });
    if (rows.empty()) return;
  }
  // A whole row is written without reading it first; part of a row needs the rest of it.
  const bool wholeRows = fBytes == fBmp.RowLen();
  TVXAccessScope write(fBmp, wholeRows ? TVXDataAccessSet{vxdWrite} : TVXDataAccessSet{vxdRead, vxdWrite});
  for (const Held& h : rows) std::memcpy(Own(h.row), h.copy, std::size_t(fBytes));
  // Releasing the last row writes it: a temporary file that does not take it throws here.
  fBmp.SetAccess(TVXDataAccessSet{vxdRead});
}
