#pragma once
// The background-activity scheduler: a program registers an activity under a
// fixed identifier, and the operating system calls it back when the activity
// is due. For a preregistered activity the timing comes from the program's job
// description (activity_criteria.h), not from the program: when the work
// block is scheduled the criteria are read, the check-in handler is called,
// and the block runs after the delay and then again one interval after each
// run has answered its completion, never two runs of one activity at once.
//
// Check-in handlers and work blocks run on the activity's own serial queue.
// An activity that is not preregistered, or that the job description does not
// list, is checked in never and never runs; the reason is logged under
// "com.orvel.activity" / "scheduler".

#include <functional>
#include <memory>
#include <string>

#include "platform/activity/activity_criteria.h"

namespace vorne::activity {

enum class ActivityResult { Finished, Deferred };

// Called once by the work block when its run is over; later calls are ignored.
// Both answers wait one interval before the next run: the stand-in has no
// conditions that would make a deferred run come back sooner.
using ActivityCompletion = std::function<void(ActivityResult)>;
using ActivityWork = std::function<void(ActivityCompletion)>;

// Where an activity finds the criteria when it is scheduled. May throw.
using CriteriaSource = std::function<CriteriaTable()>;

// The job description the service manager named in kJobDescriptionVariable,
// read anew at each registration; an empty table when none is named.
CriteriaSource jobDescriptionCriteria();
// The job description at a fixed path (tests).
CriteriaSource jobDescriptionCriteria(std::filesystem::path path);

class BackgroundActivityScheduler {
 public:
  explicit BackgroundActivityScheduler(std::string identifier, CriteriaSource criteria = jobDescriptionCriteria());
  // Invalidates: no handler or block runs after the destructor has returned,
  // except one that had already started.
  ~BackgroundActivityScheduler();
  BackgroundActivityScheduler(const BackgroundActivityScheduler&) = delete;
  BackgroundActivityScheduler& operator=(const BackgroundActivityScheduler&) = delete;

  const std::string& identifier() const;

  void setPreregistered(bool preregistered);
  bool preregistered() const;

  void setCheckInHandler(std::function<void()> handler);

  // Registers the activity with its work. Only the first call counts.
  void schedule(ActivityWork work);

  // Stops future check-ins and runs and lets go of the handler and the block.
  void invalidate();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorne::activity
