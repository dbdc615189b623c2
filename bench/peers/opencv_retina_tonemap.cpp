// Times OpenCV's retina tone mapping (bioinspired module) on a binary PPM image.
// Usage: opencv_retina_tonemap IMAGE.ppm RUNS THREADS   (THREADS 0 = OpenCV's default)
// Prints the best wall-clock time of RUNS runs, in seconds.
#include <opencv2/bioinspired.hpp>
#include <opencv2/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool ReadPpm(const char* path, cv::Mat& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxv = 0;
  in >> magic >> w >> h >> maxv;
  if (!in || magic != "P6" || maxv != 255 || w <= 0 || h <= 0 || w > 100000 || h > 100000) return false;
  in.get();
  out.create(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) in.read(reinterpret_cast<char*>(out.ptr(y)), std::streamsize(w) * 3);
  return bool(in);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  cv::Mat img;
  if (!ReadPpm(argv[1], img)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  const int threads = std::atoi(argv[3]);
  if (threads > 0) cv::setNumThreads(threads);
  cv::Ptr<cv::bioinspired::RetinaFastToneMapping> tm = cv::bioinspired::RetinaFastToneMapping::create(img.size());
  tm->setup();
  cv::Mat out;
  double best = 1e30;
  for (int i = 0; i < std::max(1, std::atoi(argv[2])); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    tm->applyFastToneMapping(img, out);
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("%.4f\n", best);
  std::fflush(stdout);
  // The tone mapper of OpenCV 4.6 frees memory twice when it is destroyed: leave without
  // running destructors.
  std::_Exit(out.empty() ? 1 : 0);
}
