/*
 * Builds the list of inputs that one task works on. GatherTaskInputs starts from the command-line
 * names and appends those that ReadFileList loads and SplitFileList cuts apart. In the OutDir and
 * Info modes it then keeps the names whose shard equals this task's index. Errors found here leave
 * as EUsage, which main turns into exit code 2.
 */
#include "tools/vistrel_batch/filelist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/vistrel_batch/naming.h"
#include "tools/vistrel_batch/shard.h"

namespace vxbatch {

std::vector<std::string> SplitFileList(std::string_view text, bool nulSeparated) {
  const char end = nulSeparated ? '\0' : '\n';
  if (!nulSeparated && text.find('\0') != std::string_view::npos)
    throw EUsage("the list of files holds a NUL byte; for a NUL-separated list (find -print0) add -0");
  std::vector<std::string> names;
  std::size_t at = 0;
  // With newlines, "a\n\nb" gives "a" at 0..1, an empty entry at 2 that is dropped, then "b",
  // which needs no ending newline because stop falls back to the text's size.
  while (at < text.size()) {
    std::size_t stop = text.find(end, at);
    if (stop == std::string_view::npos) stop = text.size();
    if (stop > at) names.emplace_back(text.substr(at, stop - at));
    at = stop + 1;
  }
  return names;
}

std::vector<std::string> ReadFileList(const std::string& source, bool nulSeparated) {
  const bool standardInput = source == "-";
  const std::string what = standardInput ? "the list of files on the standard input"
                                         : "the list of files " + PrintableName(source);
  const int fd = standardInput ? STDIN_FILENO : ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EUsage("cannot read " + what + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (!standardInput) ::close(fd);
    throw EUsage("cannot read " + what + ": it is a folder");
  }
  std::string text;
  // Only a saving of reallocations: a pipe has no size to reserve, and the loop below reads to the
  // end in either case.
  if (S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(std::size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, std::size_t(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Kept before close, which may overwrite errno and so change the reason shown.
      const int err = errno;
      if (!standardInput) ::close(fd);
      throw EUsage("cannot read " + what + ": " + std::strerror(err));
    }
  }
  if (!standardInput) ::close(fd);
  return SplitFileList(text, nulSeparated);
}

TTaskInputs GatherTaskInputs(const TOptions& o, const std::function<const char*(const char*)>& getenv) {
  TTaskInputs r;
  r.Inputs = o.Inputs;
  if (!o.FilesFrom.empty()) {
    std::vector<std::string> listed = ReadFileList(o.FilesFrom, o.NulSeparated);
    if (r.Inputs.empty()) r.Inputs = std::move(listed);
    else r.Inputs.insert(r.Inputs.end(), std::make_move_iterator(listed.begin()), std::make_move_iterator(listed.end()));
  }
  r.Total = r.Inputs.size();
  if (o.Mode != TMode::OutDir && o.Mode != TMode::Info) return r;

  TShard shard;
  std::string source = "--shard";
  if (o.Shard) {
    if (o.ShardCount) throw EUsage("--shard-count goes with JOB_COMPLETION_INDEX, not with --shard");
    shard = ParseShard(*o.Shard);
  } else {
    const TShardFromEnvironment env = ShardFromEnvironment(getenv, o.ShardCount);
    if (!env.Error.empty()) throw EUsage(env.Error);
    // No shard in the environment either: the task takes the whole list and Notice stays empty.
    if (!env.Shard) return r;
    shard = *env.Shard;
    source = env.Source;
  }
  // Kept in their order; the partition is computed on each name alone.
  std::size_t kept = 0;
  // Compacts in place: kept never passes i, so a move only overwrites a slot already tested. The
  // kept != i test avoids moving a string onto itself.
  for (std::size_t i = 0; i < r.Inputs.size(); ++i)
    if (ShardOfName(ShardKey(o, r.Inputs[i]), shard.Count) == shard.Index) {
      if (kept != i) r.Inputs[kept] = std::move(r.Inputs[i]);
      ++kept;
    }
  r.Inputs.resize(kept);
  r.Notice = "shard " + std::to_string(shard.Index) + "/" + std::to_string(shard.Count) + " (from " + source +
             "): " + std::to_string(kept) + " of " + std::to_string(r.Total) + " inputs";
  return r;
}

}  // namespace vxbatch
