#pragma once
// `TComponent`: the base of objects that hold plain references to one
// another (a table and its database, a database and its stream format, a
// table and the table whose storage it shares). An object that keeps such a
// reference asks to hear when the other one is destroyed, and drops the
// reference then, so neither order of destruction leaves it dangling.
#include <vector>

namespace projectdb {

class TComponent {
 public:
  TComponent() = default;
  // Tells every linked component that this one is going away.
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Links this component and `other` both ways: whichever of the two is
  // destroyed first is reported to the other through Notification. Linking
  // twice is the same as once.
  void FreeNotification(TComponent* other);
  // Undoes the link (both ways).
  void RemoveFreeNotification(TComponent* other);

  // True from the start of destruction on (set by the most derived
  // destructor that needs it, before it undoes anything).
  bool IsDestroying() const { return destroying_; }

 protected:
  // `removed` is being destroyed: drop every reference to it. Only its
  // address may be used; its own parts may already be gone.
  virtual void Notification(TComponent* removed);
  void MarkDestroying() { destroying_ = true; }

  // Points a reference held by this component at `value`, moving the link
  // from the component it pointed at before.
  template <typename T>
  void SetReference(T*& reference, T* value) {
    if (value == reference) return;
    if (reference != nullptr) RemoveFreeNotification(reference);
    reference = value;
    if (reference != nullptr) FreeNotification(reference);
  }

 private:
  void Unlink(TComponent* other);

  std::vector<TComponent*> links_;
  bool destroying_ = false;
};

}  // namespace projectdb
