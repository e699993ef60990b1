#include "bridge/digest_queue.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace panehost::bridge {

namespace {

std::atomic<size_t> gThreadsLeftRunning{0};

}  // namespace

DigestQueue::DigestQueue(size_t mostRunning) : mostRunning_(mostRunning == 0 ? 1 : mostRunning) {
  // Room for every thread up front: adding one then fails only for want of
  // the thread itself.
  threads_.reserve(mostRunning_);
}

DigestQueue::~DigestQueue() {
  {
    std::lock_guard hold(state_->lock);
    state_->closed = true;
    state_->waiting.clear();
  }
  // A stop request also wakes the threads that wait for a job.
  for (std::jthread& thread : threads_) thread.request_stop();
  size_t stillRunning = 0;
  {
    std::unique_lock hold(state_->lock);
    state_->ended.wait_for(hold, kStopGrace, [this] { return state_->alive == 0; });
    // A Done already under way uses the queue's owner: it ends soon, being
    // no read, and is waited for whatever the grace.
    state_->ended.wait(hold, [this] { return state_->delivering == 0; });
    stillRunning = state_->alive;
  }
  if (stillRunning == 0) {
    threads_.clear();  // each has left its work: joined at once
    return;
  }
  // Left to the process's end, holding nothing but the state they share
  // with the queue.
  gThreadsLeftRunning += stillRunning;
  for (std::jthread& thread : threads_) thread.detach();
}

std::error_code DigestQueue::Add(std::string path, Done done) {
  State& state = *state_;
  std::lock_guard hold(state.lock);
  try {
    state.waiting.push_back(Job{std::move(path), std::move(done)});
  } catch (const std::bad_alloc&) {
    return std::make_error_code(std::errc::not_enough_memory);
  }
  // Threads are made as digests come and then kept: an idle one takes the
  // job, and no more than mostRunning_ are ever made.
  if (state.idle >= state.waiting.size() || threads_.size() >= mostRunning_) {
    state.wake.notify_one();
    return {};
  }
  std::error_code refused;
  try {
    // The thread's read block, taken here so that a call that cannot have
    // it fails now rather than leave the page without an answer.
    auto block = std::make_unique<unsigned char[]>(kHashBlockBytes);
    ++state.alive;
    try {
      threads_.emplace_back([state = state_, block = std::move(block)](std::stop_token stop) {
        Work(state, stop, std::span(block.get(), kHashBlockBytes));
      });
    } catch (...) {
      --state.alive;
      throw;
    }
  } catch (const std::system_error& error) {
    refused = error.code();
  } catch (const std::bad_alloc&) {
    refused = std::make_error_code(std::errc::not_enough_memory);
  }
  if (!refused) return {};
  // No thread to be had now: a running one takes the job once it is free,
  // or the next Add tries again. With none running, the job would wait for
  // ever unless another digest came.
  if (!threads_.empty()) {
    state.wake.notify_one();
    return {};
  }
  state.waiting.pop_back();
  return refused;
}

size_t DigestQueue::ThreadsLeftRunning() {
  return gThreadsLeftRunning.load();
}

void DigestQueue::Work(const std::shared_ptr<State>& state, std::stop_token stop,
                       std::span<unsigned char> block) {
  for (;;) {
    Job job;
    {
      std::unique_lock hold(state->lock);
      ++state->idle;
      const bool got = state->wake.wait(hold, stop, [&] { return !state->waiting.empty(); });
      --state->idle;
      if (!got) break;
      job = std::move(state->waiting.front());
      state->waiting.pop_front();
    }
    try {
      Digest(*state, job, block, stop);
    } catch (const std::exception&) {
      // The page's call was answered already; only this digest is lost.
      std::fputs(kDigestAnswerLost, stderr);
    }
  }
  std::lock_guard hold(state->lock);
  --state->alive;
  state->ended.notify_all();
}

void DigestQueue::Digest(State& state, Job& job, std::span<unsigned char> block, std::stop_token stop) {
  const auto digest = DigestFile(job.path, block, stop);
  if (!digest) return;
  {
    std::lock_guard hold(state.lock);
    // A read that returned after the queue's end: its owner may be gone.
    if (state.closed) return;
    ++state.delivering;
  }
  // Counted until it has returned, however it returns.
  struct Delivered {
    State& state;
    ~Delivered() {
      std::lock_guard hold(state.lock);
      --state.delivering;
      state.ended.notify_all();
    }
  } delivered{state};
  job.done(*digest);
}

}  // namespace panehost::bridge
