#include "app/jobs.h"

#include <algorithm>

#include "platform/gui/thread.h"

TJobRegistry::~TJobRegistry() { TerminateAndWait(); }

void TJobRegistry::Add(TThread* job) {
  fJobs.push_back(job);
  if (fClosing) job->Terminate();
}

void TJobRegistry::Remove(TThread* job) { std::erase(fJobs, job); }

bool TJobRegistry::Contains(const TThread* job) const {
  return std::find(fJobs.begin(), fJobs.end(), job) != fJobs.end();
}

bool TJobRegistry::ClaimView(TJobTarget target, std::uint64_t ticket) {
  std::uint64_t& shown = fShown[std::size_t(target)];
  if (ticket < shown) return false;
  shown = ticket;
  return true;
}

void TJobRegistry::TerminateAll() {
  for (TThread* job : fJobs) job->Terminate();
}

void TJobRegistry::TerminateAndWait() {
  const bool wasClosing = fClosing;
  fClosing = true;
  TerminateAll();
  WaitAll();
  fClosing = wasClosing;
}

void TJobRegistry::WaitAll() {
  while (!fJobs.empty()) {
    // A job nobody started would never end: started now, with Terminated set, it returns at
    // once. Copied first, as a served termination handler may free jobs.
    std::vector<TThread*> jobs = fJobs;
    for (TThread* job : jobs)
      if (Contains(job) && !job->Started()) job->Start();
    TThread::ServeMainThreadCalls(20);
  }
}
