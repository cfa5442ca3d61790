/*
 * Runs a single-threaded event loop on a boost::asio io_context. The work guard keeps io.run from
 * returning while the queue is empty, so only Stop ends Run. Post and PostAfter hand work to the
 * loop without waiting. Call posts the work and blocks the calling thread on a condition variable
 * until the work finishes or Stop abandons it; each waiting call is tracked as a PendingCall in
 * the shared pending list under the mutex. The loop thread's id is recorded so that a Call made
 * from the loop itself runs the work inline instead of waiting on itself forever.
 */
#include "server/host/main_loop.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace tillbase::host {
namespace asio = boost::asio;

namespace {

// One Call that waits for the loop.
struct PendingCall {
  // The state only moves from kWaiting to kDone (the work finished) or to kAbandoned (Stop came
  // first), each time under the loop's mutex.
  enum class State { kWaiting, kDone, kAbandoned };
  State state = State::kWaiting;
};

}  // namespace

struct MainLoop::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::unique_ptr<asio::signal_set> signals;
  std::function<void(int)> on_signal;

  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  std::thread::id loop_thread;
  std::list<std::shared_ptr<PendingCall>> pending;

  void WaitForSignal() {
    // The wait is re-armed after every signal, so every later SIGTERM or SIGINT also reaches
    // on_signal. Cancelling the set delivers an error code, which ends the chain.
    signals->async_wait([this](const boost::system::error_code& ec, int signal) {
      if (ec) return;
      if (on_signal) on_signal(signal);
      WaitForSignal();
    });
  }
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}

MainLoop::~MainLoop() {
  Stop();
  if (impl_->signals) {
    boost::system::error_code ec;
    impl_->signals->cancel(ec);
  }
}

void MainLoop::Run() {
  {
    std::lock_guard lock(impl_->mutex);
    // A loop stopped before Run never runs, so Run works only once.
    if (impl_->stopped) return;
    impl_->loop_thread = std::this_thread::get_id();
  }
  impl_->io.run();
  // Marks the loop stopped after io.run returns, so any later Call returns false instead of
  // posting work nobody will run.
  Stop();
  std::lock_guard lock(impl_->mutex);
  impl_->loop_thread = {};
}

void MainLoop::Stop() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->stopped) return;
  impl_->stopped = true;
  for (auto& call : impl_->pending) {
    // Waiting callers are released with false. The posted handlers still hold their PendingCall
    // through the shared_ptr, see kAbandoned and skip the work.
    if (call->state == PendingCall::State::kWaiting) call->state = PendingCall::State::kAbandoned;
  }
  impl_->pending.clear();
  impl_->changed.notify_all();
  // Releasing the work guard and stopping the io_context make io.run return after the handler
  // running now finishes.
  impl_->work.reset();
  impl_->io.stop();
}

bool MainLoop::Stopped() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->stopped;
}

void MainLoop::Post(std::function<void()> work) { asio::post(impl_->io, std::move(work)); }

void MainLoop::PostAfter(std::chrono::milliseconds delay, std::function<void()> work) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  // The lambda owns the timer through the shared_ptr, keeping it alive until the wait ends. The
  // work runs only when the wait ends without an error, such as a cancellation.
  timer->async_wait([timer, work = std::move(work)](const boost::system::error_code& ec) {
    if (!ec) work();
  });
}
asio::io_context& MainLoop::io() { return impl_->io; }

bool MainLoop::Call(std::function<void()> work) {
  auto call = std::make_shared<PendingCall>();
  bool on_loop = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopped) return false;
    on_loop = impl_->loop_thread == std::this_thread::get_id();
    // The call is added to the pending list under the same lock that checks stopped, so a Stop
    // after this point is sure to find and abandon it.
    if (!on_loop) impl_->pending.push_back(call);
  }
  if (on_loop) {
    // Already on the loop: waiting for ourselves would never end.
    work();
    return true;
  }
  asio::post(impl_->io, [this, call, work = std::move(work)] {
    {
      std::lock_guard lock(impl_->mutex);
      if (call->state != PendingCall::State::kWaiting) return;
    }
    // A failing handler must not leave its caller waiting: the caller learns
    // the work ran (it did, in part), the loop goes on.
    try {
      work();
    } catch (...) {
    }
    std::lock_guard lock(impl_->mutex);
    // If Stop marked the call abandoned while the work ran, it stays abandoned and the caller gets
    // false even though the work ran.
    if (call->state == PendingCall::State::kWaiting) call->state = PendingCall::State::kDone;
    impl_->pending.remove(call);
    impl_->changed.notify_all();
  });
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [&] { return call->state != PendingCall::State::kWaiting; });
  return call->state == PendingCall::State::kDone;
}

void MainLoop::OnTerminationSignal(std::function<void(int)> handler) {
  impl_->on_signal = std::move(handler);
  // The signal set is made only once; a later call just replaces the handler that the running wait
  // invokes.
  if (!impl_->signals) {
    impl_->signals = std::make_unique<asio::signal_set>(impl_->io, SIGTERM, SIGINT);
    impl_->WaitForSignal();
  }
}

}  // namespace tillbase::host
