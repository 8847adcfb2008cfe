/*
 * Errors are immutable shared nodes: Wrap links a new node to its cause's node, and Is walks that
 * chain by pointer, so only copies of the very error made by New match, never a new error with
 * equal text.
 */
#include "base/error.h"

namespace base {

Error Error::New(std::string message) {
  return Error(std::make_shared<const Data>(Data{std::move(message), nullptr}));
}

Error Error::Wrap(std::string text, const Error& cause) {
  if (!cause) return New(std::move(text));
  text += cause.message();
  return Error(std::make_shared<const Data>(Data{std::move(text), cause.data_}));
}

const std::string& Error::message() const {
  static const std::string kEmpty;
  return data_ ? data_->message : kEmpty;
}

Error Error::cause() const { return data_ ? Error(data_->cause) : Error(); }

bool Error::Is(const Error& target) const {
  if (!target.data_) return !data_;
  for (const Data* d = data_.get(); d; d = d->cause.get()) {
    if (d == target.data_.get()) return true;
  }
  return false;
}

}  // namespace base
