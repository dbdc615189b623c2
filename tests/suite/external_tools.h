#pragma once
// Running other programs from a test: ImageMagick, exiftool, jpgicc, tificc, djpeg. Files
// made by them are made at test time, in the test's own folder; a test skips when a program
// (or a package's file) it needs is missing.
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace exttest {

// Quotes s for the shell.
inline std::string Q(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs cmd through the shell; its standard output, and its exit status in status.
inline std::string Sh(const std::string& cmd, int* status = nullptr) {
  std::string out;
  FILE* f = popen((cmd + " 2>/dev/null").c_str(), "r");
  if (!f) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  const int rc = pclose(f);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline bool Ok(const std::string& cmd) {
  int status = -1;
  Sh(cmd, &status);
  return status == 0;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The programs named, all found on the PATH.
inline bool Have(const std::vector<std::string>& programs) {
  for (const auto& p : programs)
    if (!Ok("command -v " + p)) return false;
  return true;
}

// A file (or, with folder, a folder) of an installed Debian package whose path ends with
// tail, or empty.
inline std::filesystem::path PackageFile(const std::string& package, const std::string& tail, bool folder = false) {
  std::istringstream list(Sh("dpkg -L " + package));
  for (std::string line; std::getline(list, line);)
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
        (folder ? std::filesystem::is_directory(line) : std::filesystem::is_regular_file(line)))
      return line;
  return {};
}
inline std::filesystem::path PackageDir(const std::string& package, const std::string& tail) {
  return PackageFile(package, tail, true);
}

// colord-data's Adobe RGB (1998) and ProPhoto profiles.
inline std::filesystem::path AdobeRGBProfile() { return PackageFile("colord-data", "/AdobeRGB1998.icc"); }
inline std::filesystem::path ProPhotoProfile() { return PackageFile("colord-data", "/ProPhotoRGB.icc"); }

// ImageMagick options that store an upright picture so that orientation o shows it upright.
inline const char* StoreForOrientation(int o) {
  switch (o) {
    case 2: return "-flop";
    case 3: return "-rotate 180";
    case 4: return "-flip";
    case 5: return "-transpose";
    case 6: return "-rotate 270";
    case 7: return "-transverse";
    case 8: return "-rotate 90";
    default: return "";
  }
}

}  // namespace exttest
