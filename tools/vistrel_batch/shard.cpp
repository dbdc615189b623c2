/*
 * Maps names to parts and works out which part a task owns. ShardOfName hashes a name to a part
 * below the count, while ParseShard and ShardFromEnvironment get the task's own index and count
 * from an option's text or from scheduler variables. Both read their numbers with ParseCount and
 * check that the index is below the count before narrowing to 32 bits. Bad text throws EUsage,
 * whereas a bad environment comes back in Error.
 */
#include "tools/vistrel_batch/shard.h"

#include <charconv>
#include <limits>

#include "tools/vistrel_batch/cli.h"

namespace vxbatch {
namespace {

// A whole non-negative decimal number and nothing else.
bool ParseCount(std::string_view text, std::uint64_t& out) {
  // Nineteen digits stay below 2^64, so no accepted length can overflow; the end check on the
  // result refuses trailing text, as in 12a.
  if (text.empty() || text.size() > 19) return false;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

constexpr std::uint64_t kMaxShards = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::uint32_t ShardOfName(std::string_view name, std::uint32_t count) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Unsigned, so that a byte above 127 hashes alike whether or not plain char is signed.
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  // h / 2^64 is a fraction below 1, so the result is below count: with count 4, an h of 3 * 2^62
  // gives part 3.
  return std::uint32_t((unsigned __int128)h * count >> 64);
}

TShard ParseShard(std::string_view text) {
  const std::size_t slash = text.find('/');
  std::uint64_t k = 0, n = 0;
  if (slash == std::string_view::npos || !ParseCount(text.substr(0, slash), k) ||
      !ParseCount(text.substr(slash + 1), n) || n < 1 || n > kMaxShards || k >= n)
    throw EUsage("--shard needs K/N with 0 <= K < N (the K-th of N parts, counted from 0), not '" +
                 PrintableName(text) + "'");
  return {std::uint32_t(k), std::uint32_t(n)};
}

TShardFromEnvironment ShardFromEnvironment(const std::function<const char*(const char*)>& getenv,
                                           std::optional<std::uint32_t> shardCount) {
  TShardFromEnvironment r;
  auto var = [&](const char* name) -> std::optional<std::string> {
    const char* v = getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  auto number = [&](const char* name, const std::string& value, std::uint64_t& out) {
    if (ParseCount(value, out)) return true;
    r.Error = std::string(name) + "=" + PrintableName(value) + " is not a whole number";
    return false;
  };

  // When this variable is set it decides alone: a failure returns its Error and the Slurm
  // variables are not tried.
  if (const auto index = var("JOB_COMPLETION_INDEX")) {
    if (!shardCount) {
      r.Error = "JOB_COMPLETION_INDEX is set: give the number of completions as --shard-count N (or --shard K/N)";
      return r;
    }
    std::uint64_t k = 0;
    if (!number("JOB_COMPLETION_INDEX", *index, k)) return r;
    if (k >= *shardCount) {
      r.Error = "JOB_COMPLETION_INDEX=" + *index + " is not below --shard-count " + std::to_string(*shardCount);
      return r;
    }
    r.Shard = TShard{std::uint32_t(k), *shardCount};
    r.Source = "JOB_COMPLETION_INDEX=" + *index + " and --shard-count " + std::to_string(*shardCount);
    return r;
  }
  if (shardCount) {
    r.Error = "--shard-count goes with JOB_COMPLETION_INDEX, which is not set";
    return r;
  }

  const auto id = var("SLURM_ARRAY_TASK_ID");
  if (!id) return r;
  const auto count = var("SLURM_ARRAY_TASK_COUNT"), min = var("SLURM_ARRAY_TASK_MIN"),
             max = var("SLURM_ARRAY_TASK_MAX"), step = var("SLURM_ARRAY_TASK_STEP");
  std::uint64_t k = 0, lo = 0, hi = 0, st = 1, n = 0;
  if (!number("SLURM_ARRAY_TASK_ID", *id, k)) return r;
  if (min && !number("SLURM_ARRAY_TASK_MIN", *min, lo)) return r;
  if (max && !number("SLURM_ARRAY_TASK_MAX", *max, hi)) return r;
  if (step && !number("SLURM_ARRAY_TASK_STEP", *step, st)) return r;
  if (count && !number("SLURM_ARRAY_TASK_COUNT", *count, n)) return r;
  r.Source = "SLURM_ARRAY_TASK_ID=" + *id;
  for (const auto& [name, value] : {std::pair{"MIN", min}, {"MAX", max}, {"STEP", step}, {"COUNT", count}})
    if (value) r.Source += std::string(", SLURM_ARRAY_TASK_") + name + "=" + *value;

  const std::string giveShard = "; give --shard K/N";
  // Must precede the arithmetic below: the values are unsigned, so k < lo would wrap to a huge
  // difference, and a step of 0 would divide by zero.
  if (st == 0 || k < lo || (max && hi < lo) || (max && k > hi)) {
    r.Error = "the array task variables do not agree (" + r.Source + ")" + giveShard;
    return r;
  }
  // Ids min, min+step, ... max, in this order, are the parts 0, 1, ...
  const std::uint64_t spanned = max ? (hi - lo) / st + 1 : 0;
  if (!count && !max) {
    r.Error = "SLURM_ARRAY_TASK_ID is set without SLURM_ARRAY_TASK_COUNT or _MAX" + giveShard;
    return r;
  }
  if (!count) n = spanned;
  if ((k - lo) % st != 0 || (max && (hi - lo) % st != 0) || (max && n != spanned) || n == 0 || n > kMaxShards) {
    r.Error = "the array's task ids are not an evenly spaced range (" + r.Source + ")" + giveShard;
    return r;
  }
  // Can only hold without MAX; with it, k <= hi already keeps the part below n.
  if ((k - lo) / st >= n) {
    r.Error = "the array task id is beyond the task count (" + r.Source + ")" + giveShard;
    return r;
  }
  // With MIN 1, MAX 9 and STEP 4, spanned is (9 - 1) / 4 + 1 = 3, and id 5 becomes part (5 - 1) /
  // 4 = 1.
  r.Shard = TShard{std::uint32_t((k - lo) / st), std::uint32_t(n)};
  return r;
}

}  // namespace vxbatch
