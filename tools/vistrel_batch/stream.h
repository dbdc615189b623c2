#pragma once
// The streaming path of the work on one file: when every filter of the chain looks at one pixel
// at a time (or there is none), the rows flow from the decoder through the filters into the
// encoder a band at a time, with reading, filtering and writing overlapped on the oneTBB pool,
// and no bitmap of the whole image is made. The file written is byte for byte the one of the
// whole-image path.
//
// Where that path would do what rows alone cannot (turn the image by its EXIF orientation, give
// the filters another pixel format, convert the image for its writer, read or write a file
// that it needs whole), the stream is not started; where anything fails on the way (a broken
// file, a full disk), what it wrote is dropped. The caller then runs the whole-image path,
// which writes the file or gives the reason it cannot.
//
// A step added to the whole-image path (ProcessFile) must either be added here too or be made
// a reason not to stream (StreamFile's checks): the test table of the two paths shows a
// difference.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/vistrel_batch/cli.h"
#include "tools/vistrel_batch/pipeline.h"

namespace vxbatch {

// Whether every filter of the chain has a point map (an empty chain has).
bool ChainStreams(const std::vector<TFilterSpec>& filters);

// Streams input into output when the chain, the files and the options allow it: Done,
// Interrupted (a stop request before the last row) or nullopt, when nothing was written and the
// whole-image path must do the work.
// Warnings of the load (a colour profile that cannot be used) are added to warnings when given.
std::optional<TFileResult> StreamFile(const std::string& input, const std::filesystem::path& output,
                                      const TOptions& o, const TStepProgress& progress, std::string& error,
                                      std::vector<std::string>* warnings = nullptr);

// Bytes the stream of input into output holds at its peak, or nullopt when the file will not
// stream (from what its header and the options tell; a file that fails on the way takes the
// whole-image path all the same).
std::optional<std::uint64_t> StreamMemoryEstimate(const std::string& input, const std::filesystem::path& output,
                                                  const TOptions& o);

// Bytes of rows a band holds (0: the default of 256 KiB); tests make bands of a few rows.
void SetStreamBandBytes(std::size_t bytes);

}  // namespace vxbatch
