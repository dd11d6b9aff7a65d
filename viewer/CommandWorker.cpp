#include "viewer/CommandWorker.h"

#include <QMetaObject>
#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

#include "motion/Errors.h"

namespace motionblend {

// One command: its cancellation request, the thread, the hand-over of information boxes and
// what the work handed back.
class TCommandWorker::TRun {
 public:
  TCancellation Cancel;
  std::thread Thread;
  std::mutex Mutex;
  std::condition_variable BoxClosed;
  // Boxes the window has shown and the user has closed (or skipped once cancelled).
  uint64_t BoxesClosed = 0;
  // Written by the worker thread, read by the window's thread once the thread is joined.
  std::exception_ptr Error;
  std::unique_ptr<TSkeleton> Result;
  TFinished Finished;
  std::unique_ptr<TUiServices> Ui;

  // Sets the request under the lock the box wait sleeps on, then wakes the wait.
  void RequestCancel() {
    {
      std::lock_guard lock(Mutex);
      Cancel.Request();
    }
    BoxClosed.notify_all();
  }
};

// The services of the worker thread. The run owns this object, so it holds the run weakly.
class TCommandWorker::TWorkerUi : public TUiServices {
 public:
  TWorkerUi(QObject& window, TUiServices& windowUi, const std::shared_ptr<TRun>& run)
      : window_(window), windowUi_(windowUi), run_(run) {}

  void ShowMessage(const std::string& text) override {
    const std::shared_ptr<TRun> run = Run();
    uint64_t ticket = 0;
    {
      std::lock_guard lock(run->Mutex);
      ticket = run->BoxesClosed + 1;
    }
    TUiServices* windowUi = &windowUi_;
    QMetaObject::invokeMethod(
        &window_,
        [windowUi, run, text] {
          if (!run->Cancel.IsRequested()) windowUi->ShowMessage(text);
          {
            std::lock_guard lock(run->Mutex);
            ++run->BoxesClosed;
          }
          run->BoxClosed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(run->Mutex);
    run->BoxClosed.wait(lock,
                        [&] { return run->BoxesClosed >= ticket || run->Cancel.IsRequested(); });
    lock.unlock();
    run->Cancel.ThrowIfRequested();
  }

  void ShowProgress(const std::string& text) override {
    Post([text](TUiServices& ui) { ui.ShowProgress(text); });
  }

  void ShowStage(TProgressStage stage) override {
    Post([stage](TUiServices& ui) { ui.ShowStage(stage); });
  }

  double Now() override { return windowUi_.Now(); }
  std::string FormatTime(double days) override { return windowUi_.FormatTime(days); }

 private:
  std::shared_ptr<TRun> Run() const {
    std::shared_ptr<TRun> run = run_.lock();
    if (!run) throw TCancelledError();
    run->Cancel.ThrowIfRequested();
    return run;
  }

  // Posts a call to the window's thread; a cancelled command's posts are dropped there.
  template <typename TCall>
  void Post(TCall call) {
    const std::shared_ptr<TRun> run = Run();
    TUiServices* windowUi = &windowUi_;
    std::weak_ptr<TRun> weak = run;
    QMetaObject::invokeMethod(
        &window_,
        [windowUi, weak, call] {
          const std::shared_ptr<TRun> alive = weak.lock();
          if (alive && !alive->Cancel.IsRequested()) call(*windowUi);
        },
        Qt::QueuedConnection);
  }

  QObject& window_;
  TUiServices& windowUi_;
  std::weak_ptr<TRun> run_;
};

TCommandWorker::TCommandWorker(QObject& window, TUiServices& windowUi)
    : window_(window), windowUi_(windowUi) {}

TCommandWorker::~TCommandWorker() { Cancel(); }

bool TCommandWorker::IsRunning() const { return run_ != nullptr; }

void TCommandWorker::Start(TWork work, TFinished finished) {
  if (run_) throw TMessageError("A command is running; wait until it has ended");
  auto run = std::make_shared<TRun>();
  run->Finished = std::move(finished);
  run->Ui = std::make_unique<TWorkerUi>(window_, windowUi_, run);
  run_ = run;
  QObject* window = &window_;
  std::weak_ptr<TRun> weak = run;
  run->Thread = std::thread([this, run, work = std::move(work), window, weak] {
    try {
      work(*run->Ui, run->Cancel, run->Result);
    } catch (...) {
      run->Error = std::current_exception();
    }
    // The window's thread joins the thread and reports the end, unless Cancel did already.
    QMetaObject::invokeMethod(
        window,
        [this, weak] {
          if (const std::shared_ptr<TRun> ended = weak.lock(); ended && ended == run_) {
            Finish(ended);
          }
        },
        Qt::QueuedConnection);
  });
}

void TCommandWorker::Cancel() {
  const std::shared_ptr<TRun> run = run_;
  if (!run) return;
  run->RequestCancel();
  Finish(run);
}

void TCommandWorker::Finish(const std::shared_ptr<TRun>& run) {
  if (run->Thread.joinable()) run->Thread.join();
  run_.reset();
  TCommandOutcome outcome;
  outcome.Error = run->Error;
  outcome.Result = std::move(run->Result);
  if (!outcome.Error) {
    outcome.End = TCommandEnd::Completed;
  } else {
    try {
      std::rethrow_exception(outcome.Error);
    } catch (const TCancelledError&) {
      outcome.End = TCommandEnd::Cancelled;
    } catch (...) {
      outcome.End = TCommandEnd::Failed;
    }
  }
  if (run->Finished) run->Finished(std::move(outcome));
}

TEngineServicesScope::TEngineServicesScope(TBlending& engine, TUiServices& ui)
    : engine_(engine), previousUi_(engine.Ui) {
  engine.Ui = &ui;
}

TEngineServicesScope::~TEngineServicesScope() { engine_.Ui = previousUi_; }

}  // namespace motionblend
