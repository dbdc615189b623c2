#pragma once
// TJobRegistry: the jobs of one window that have not yet been freed. The window's close ends
// them all: TerminateAndWait sets Terminated on every job, starts the ones still suspended (they
// then return at once), and serves their synchronized steps and termination handlers until the
// last one has been freed. A filter that is already running runs to its end first. Afterwards
// no job refers to the window. Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/jobport.h"

class TThread;

class TJobRegistry {
public:
  TJobRegistry() = default;
  TJobRegistry(const TJobRegistry&) = delete;
  TJobRegistry& operator=(const TJobRegistry&) = delete;
  // Ends whatever is still registered (TerminateAndWait).
  ~TJobRegistry();

  void Add(TThread* job);
  void Remove(TThread* job);
  std::size_t Count() const { return fJobs.size(); }
  bool Contains(const TThread* job) const;

  // Terminate of every registered job.
  void TerminateAll();
  // Serves main-thread calls until no job is registered; suspended jobs are started so that
  // they end. Call after TerminateAll (or the wait lasts as long as the jobs do).
  void WaitAll();
  // Both, and every job added meanwhile (a termination handler may start one) is terminated
  // as it enters, so the wait cannot be prolonged by new work.
  void TerminateAndWait();

  // The order of the requests: a job takes a ticket when it is created, in the order of the
  // commands. A result is shown only when no job created later has shown its own on the same
  // view, so that the view ends with what was asked for last, whatever order the filters end
  // in (a slow preview no longer overwrites a newer one). The last job of a slider drag is
  // created by the last move and reads the slider after it, so the card ends at that value.
  std::uint64_t TakeTicket() { return ++fTickets; }
  // True, and ticket recorded as the one shown on target, when no later ticket is shown there.
  bool ClaimView(TJobTarget target, std::uint64_t ticket);

private:
  std::vector<TThread*> fJobs;
  bool fClosing = false;
  std::uint64_t fTickets = 0;
  std::array<std::uint64_t, 2> fShown{};  // by TJobTarget
};
