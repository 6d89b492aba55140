#pragma once

// Small owners for GLib memory and GObject references, and a typed signal connection, so no
// GTK or WebKit object is released by hand and no callback is cast at a call site.

#include <glib-object.h>

#include <memory>
#include <string>
#include <utility>

namespace tolmi::shell::gtk {

// Owns one reference to a GObject (or anything g_object_unref releases).
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns ("transfer full").
  static GObjectPtr adopt(T* object) { return GObjectPtr(object); }
  // Adds a reference of its own ("transfer none").
  static GObjectPtr retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_) {
    if (object_) g_object_ref(object_);
  }
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(object_);
  }

  [[nodiscard]] T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    GObjectPtr empty;
    std::swap(object_, empty.object_);
  }

 private:
  explicit GObjectPtr(T* object) : object_(object) {}

  T* object_ = nullptr;
};

struct GFreeDeleter {
  void operator()(void* memory) const { g_free(memory); }
};
// Text that GLib allocated.
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

inline std::string take_text(char* text) {
  GCharPtr owned(text);
  return owned ? std::string(owned.get()) : std::string();
}

// Connects a plain function whose first parameter is the emitting object's own type, so the
// signature is checked where the function is written. The one cast to GCallback lives here.
template <class Instance, class Return, class... Args>
gulong connect_signal(Instance* instance, const char* signal, Return (*handler)(Instance*, Args...),
                      void* data, GConnectFlags flags = GConnectFlags{}) {
  return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), data,
                               nullptr, flags);
}

// GObject's type-checked cast macros expand to C casts; this is the C++ spelling of one.
template <class To, class From>
To* as(From* object) {
  return reinterpret_cast<To*>(object);
}

}  // namespace tolmi::shell::gtk
