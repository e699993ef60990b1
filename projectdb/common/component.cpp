#include "common/component.h"

#include <algorithm>

namespace projectdb {

TComponent::~TComponent() {
  destroying_ = true;
  // Each link is undone before its owner hears of it, so a handler that
  // unlinks again finds nothing left to do.
  while (!links_.empty()) {
    TComponent* other = links_.back();
    links_.pop_back();
    other->Unlink(this);
    other->Notification(this);
  }
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  if (std::find(links_.begin(), links_.end(), other) != links_.end()) return;
  links_.push_back(other);
  other->links_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  Unlink(other);
  other->Unlink(this);
}

void TComponent::Notification(TComponent*) {}

void TComponent::Unlink(TComponent* other) {
  links_.erase(std::remove(links_.begin(), links_.end(), other), links_.end());
}

}  // namespace projectdb
