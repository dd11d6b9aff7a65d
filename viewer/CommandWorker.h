#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "comparison/MotionBlending.h"
#include "motion/Cancellation.h"
#include "motion/Skeleton.h"
#include "motion/UiServices.h"

class QObject;

namespace motionblend {

// How a window command ended.
enum class TCommandEnd {
  // The work returned.
  Completed,
  // A cancellation request stopped it (TCancelledError).
  Cancelled,
  // Any other error stopped it (a refused input, no path, a failed write).
  Failed,
};

// What a command hands back to the window's thread once it has ended.
struct TCommandOutcome {
  TCommandEnd End = TCommandEnd::Completed;
  // What the work threw; null when it completed.
  std::exception_ptr Error;
  // The blend result the work made, also when it failed after making it (its file may be
  // unwritten); null when it made none. The window moves it into the module's result.
  std::unique_ptr<TSkeleton> Result;
};

// The worker thread of the window's long commands ("Compute", "Timewarp Curve"): one
// command at a time, started and finished on the window's thread.
//
// The command gets toolkit services that hand every call to the window's thread: a progress
// text or stage is posted and the worker goes on; an information box is posted and waited
// for, so boxes keep their order and the worker goes on only when the user has closed each.
// Once a cancellation is requested, the next call of those services throws TCancelledError,
// and a box being waited for returns at once, so nothing more is computed or written.
class TCommandWorker {
 public:
  // The command's work, run on the worker thread with the marshalling services and the
  // command's cancellation request. A blend puts the result it makes into `result` (empty
  // at the start), which the outcome hands back whether or not the work completes.
  using TWork = std::function<void(TUiServices& ui, const TCancellation& cancel,
                                   std::unique_ptr<TSkeleton>& result)>;
  // Called on the window's thread once the command has ended, with how it ended.
  using TFinished = std::function<void(TCommandOutcome outcome)>;

  // window: the object whose thread runs the posted calls and TFinished (the main window).
  // windowUi: the window's own services on that thread, which the posted calls reach, and
  // whose clock the worker reads directly. Both outlive the worker.
  TCommandWorker(QObject& window, TUiServices& windowUi);
  // Cancels a running command (Cancel).
  ~TCommandWorker();
  TCommandWorker(const TCommandWorker&) = delete;
  TCommandWorker& operator=(const TCommandWorker&) = delete;

  // Starts the work on a new worker thread. Throws TMessageError when a command runs.
  void Start(TWork work, TFinished finished);
  // Requests the running command's cancellation (under the lock a box wait sleeps on, so
  // the wake-up cannot be lost), waits for the thread to end and then calls its TFinished
  // with the outcome (Cancelled, unless the work had already ended otherwise). Returns promptly:
  // every stage of a command polls the request. Does nothing when no command runs.
  void Cancel();
  // True from Start until TFinished has been called.
  bool IsRunning() const;

 private:
  class TRun;
  class TWorkerUi;
  void Finish(const std::shared_ptr<TRun>& run);

  QObject& window_;
  TUiServices& windowUi_;
  std::shared_ptr<TRun> run_;
};

// Installs a command's services on the engine for the command's duration, on every exit
// restoring what it held: the engine's boxes and progress texts go to `ui`. The command's
// cancellation request goes with the command's inputs (TComputeInputs::Cancel, the
// `cancel` of TimewarpCurve), which the engine installs itself.
class TEngineServicesScope {
 public:
  TEngineServicesScope(TBlending& engine, TUiServices& ui);
  ~TEngineServicesScope();
  TEngineServicesScope(const TEngineServicesScope&) = delete;
  TEngineServicesScope& operator=(const TEngineServicesScope&) = delete;

 private:
  TBlending& engine_;
  TUiServices* previousUi_;
};

}  // namespace motionblend
