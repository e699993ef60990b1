#pragma once
// One upgrade works on its copy at a time in the process. The lock is held
// for the whole of that work, so a fork does not wait for it: a child
// forked while another thread of its parent held it starts with it free
// instead, since that thread does not exist in the child and would never
// let it go. A child forked by the holding thread itself (from a signal
// handler) keeps it held, for that thread to let go.
namespace projectdb {

class TWorkingLock {
 public:
  TWorkingLock();
  ~TWorkingLock();
  TWorkingLock(const TWorkingLock&) = delete;
  TWorkingLock& operator=(const TWorkingLock&) = delete;
};

}  // namespace projectdb
