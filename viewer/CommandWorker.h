#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "comparison/MotionBlending.h"
#include "motion/Cancellation.h"
#include "motion/UiServices.h"

class QObject;

namespace motionblend {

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
  // command's cancellation request.
  using TWork = std::function<void(TUiServices& ui, const TCancellation& cancel)>;
  // Called on the window's thread once the command has ended: error is null when the work
  // returned, otherwise what it threw (TCancelledError when it was cancelled).
  using TFinished = std::function<void(std::exception_ptr error)>;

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
  // with the error that ended it. Returns promptly: every stage of a command polls the
  // request. Does nothing when no command runs.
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
// restoring what it held: the engine's boxes and progress texts go to `ui`, and its grid
// and search poll `cancel`. The one place where the window hands the engine its request.
class TEngineServicesScope {
 public:
  TEngineServicesScope(TBlending& engine, TUiServices& ui, const TCancellation& cancel);
  ~TEngineServicesScope();
  TEngineServicesScope(const TEngineServicesScope&) = delete;
  TEngineServicesScope& operator=(const TEngineServicesScope&) = delete;

 private:
  TBlending& engine_;
  TUiServices* previousUi_;
  const TCancellation* previousCancel_;
};

}  // namespace motionblend
