#include "http/admission_queue.hpp"

namespace quorlane::http {

void AdmissionQueue::push(Evictable& e) {
  e.prev_ = tail_;
  e.next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = &e;
  } else {
    head_ = &e;
  }
  tail_ = &e;
  ++size_;
}

void AdmissionQueue::remove(Evictable& e) {
  if (e.prev_ != nullptr) {
    e.prev_->next_ = e.next_;
  } else {
    head_ = e.next_;
  }
  if (e.next_ != nullptr) {
    e.next_->prev_ = e.prev_;
  } else {
    tail_ = e.prev_;
  }
  e.prev_ = e.next_ = nullptr;
  --size_;
}

}  // namespace quorlane::http
