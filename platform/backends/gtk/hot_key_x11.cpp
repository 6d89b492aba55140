#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends/gtk/desktop_services.hpp"
#include "backends/gtk/gobject_ptr.hpp"

// Xlib's headers come last: they define Status as a macro, which would hide ours.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#undef Status

namespace tolmi::shell::gtk {

namespace {

using StateCallback = std::function<void(HotKeyState)>;

struct Grab {
  HotKey key;
  KeyCode keycode = 0;
  unsigned int modifiers = 0;
  StateCallback on_state;
  bool held = false;
  Time pressed_at = 0;
  guint press_source = 0;
  guint sample_source = 0;
};

struct Grabs {
  Display* display = nullptr;
  GdkDisplay* gdk_display = nullptr;
  // The server's delay before a held key repeats: a press sooner than that is a new one.
  unsigned int repeat_delay_ms = 250;
  std::vector<std::unique_ptr<Grab>> list;
};

Grabs& grabs() {
  static Grabs all;
  return all;
}

constexpr unsigned int modifier_masks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

Result<KeySym> keysym_of(const std::string& code) {
  if (code == "Space") return KeySym{XK_space};
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return KeySym{XK_a + static_cast<KeySym>(code[3] - 'A')};
  }
  if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9') {
    return KeySym{XK_0 + static_cast<KeySym>(code[5] - '0')};
  }
  for (int n = 1; n <= 12; ++n) {
    if (code == "F" + std::to_string(n)) return KeySym{XK_F1 + static_cast<KeySym>(n - 1)};
  }
  return make_error("unknown key code " + code);
}

unsigned int modifiers_of(const HotKey& key) {
  unsigned int mask = 0;
  if (key.control) mask |= ControlMask;
  if (key.shift) mask |= ShiftMask;
  if (key.alt) mask |= Mod1Mask;
  if (key.super) mask |= Mod4Mask;
  return mask;
}

// The modifier that carries Num Lock on this server, or 0.
unsigned int num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  XModifierKeymap* map = XGetModifierMapping(display);
  if (map == nullptr) return 0;
  unsigned int mask = 0;
  for (int modifier = 0; modifier < 8 && num_lock != 0; ++modifier) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) {
        mask = 1U << static_cast<unsigned int>(modifier);
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

// The grab must hold whatever state Caps Lock and Num Lock are in, so each is grabbed too.
std::vector<unsigned int> lock_variants(Display* display) {
  const unsigned int num = num_lock_mask(display);
  std::vector<unsigned int> variants = {0, LockMask, num, LockMask | num};
  std::sort(variants.begin(), variants.end());
  variants.erase(std::unique(variants.begin(), variants.end()), variants.end());
  return variants;
}

void ungrab(Grabs& all, Grab& grab) {
  for (guint* source : {&grab.press_source, &grab.sample_source}) {
    if (*source != 0) g_source_remove(*source);
    *source = 0;
  }
  const Window root = XDefaultRootWindow(all.display);
  gdk_x11_display_error_trap_push(all.gdk_display);
  for (const unsigned int lock : lock_variants(all.display)) {
    XUngrabKey(all.display, grab.keycode, grab.modifiers | lock, root);
  }
  gdk_x11_display_error_trap_pop_ignored(all.gdk_display);
}

constexpr guint release_sample_ms = 50;

bool key_is_down(Display* display, KeyCode keycode) {
  char keys[32] = {};
  XQueryKeymap(display, keys);
  const auto byte = static_cast<unsigned char>(keys[keycode / 8]);
  return (byte & (1U << (keycode % 8U))) != 0;
}

void report(const Grab& grab, HotKeyState state) {
  const auto on_state = grab.on_state;
  on_state(state);
}

void end_hold(Grab& grab) {
  if (grab.sample_source != 0) g_source_remove(grab.sample_source);
  grab.sample_source = 0;
  grab.held = false;
}

// Samples the key until it is up, then reports the release; runs on the main thread.
gboolean sample_release(gpointer data) {
  auto* grab = static_cast<Grab*>(data);
  if (key_is_down(grabs().display, grab->keycode)) return G_SOURCE_CONTINUE;
  grab->sample_source = 0;
  grab->held = false;
  report(*grab, HotKeyState::released);
  return G_SOURCE_REMOVE;
}

gboolean report_press(gpointer data) {
  auto* grab = static_cast<Grab*>(data);
  grab->press_source = 0;
  report(*grab, HotKeyState::pressed);
  return G_SOURCE_REMOVE;
}

// Presses of our grabs arrive here, from GDK's event source on the main thread.
//
// A press activates a keyboard grab, and X takes the focus from the focused window until the
// grab ends, so the handler would always find its window unfocused. The grab is ended at once
// and the press reported once GDK has seen the focus come back. The release then goes to the
// focused window: it is seen here when that is one of ours, and found by sampling the key every
// 50 ms otherwise. Repeats of a held key are swallowed (detectable auto-repeat keeps them from
// looking like release and press).
GdkFilterReturn filter_hot_keys(GdkXEvent* native, GdkEvent* /*event*/, gpointer /*data*/) {
  auto* event = static_cast<XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  auto& all = grabs();
  const XKeyEvent& key = event->xkey;
  for (const auto& grab : all.list) {
    if (grab->keycode != key.keycode) continue;
    if (event->type == KeyRelease) {
      if (!grab->held) continue;
      end_hold(*grab);
      report(*grab, HotKeyState::released);
      return GDK_FILTER_REMOVE;
    }
    if ((key.state & modifier_masks) != grab->modifiers) continue;
    if (grab->held) {
      if (grab->press_source != 0 || key.time - grab->pressed_at >= all.repeat_delay_ms) {
        return GDK_FILTER_REMOVE;
      }
      // Too soon to be a repeat: the key went up unseen and this is a new press.
      end_hold(*grab);
      report(*grab, HotKeyState::released);
    }
    XUngrabKeyboard(all.display, key.time);
    XSync(all.display, False);
    grab->held = true;
    grab->pressed_at = key.time;
    grab->press_source =
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, report_press, grab.get(), nullptr);
    grab->sample_source = g_timeout_add(release_sample_ms, sample_release, grab.get());
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

Status connect_display(Grabs& all) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return make_error("there is no display");
  if (!g_type_check_instance_is_a(as<GTypeInstance>(display), GDK_TYPE_X11_DISPLAY)) {
    return make_error("the display is not an X11 display");
  }
  if (all.gdk_display == display) return {};
  all.gdk_display = display;
  all.display = gdk_x11_display_get_xdisplay(display);
  Bool supported = False;
  XkbSetDetectableAutoRepeat(all.display, True, &supported);
  unsigned int delay = 0;
  unsigned int interval = 0;
  if (XkbGetAutoRepeatRate(all.display, XkbUseCoreKbd, &delay, &interval) && delay > 0) {
    all.repeat_delay_ms = delay;
  }
  gdk_window_add_filter(nullptr, filter_hot_keys, nullptr);
  return {};
}

Status grab_with_state(const HotKey& key, StateCallback on_state) {
  auto& all = grabs();
  if (auto status = connect_display(all); !status) {
    return make_error("cannot grab " + describe(key) + ": " + status.error().message);
  }
  for (const auto& grab : all.list) {
    if (grab->key == key) return make_error(describe(key) + " is already grabbed");
  }
  auto keysym = keysym_of(key.code);
  if (!keysym) return keysym.error();
  auto grab = std::make_unique<Grab>();
  grab->key = key;
  grab->keycode = XKeysymToKeycode(all.display, keysym.value());
  grab->modifiers = modifiers_of(key);
  grab->on_state = std::move(on_state);
  if (grab->keycode == 0) return make_error("no key on this keyboard gives " + key.code);

  const Window root = XDefaultRootWindow(all.display);
  gdk_x11_display_error_trap_push(all.gdk_display);
  for (const unsigned int lock : lock_variants(all.display)) {
    XGrabKey(all.display, grab->keycode, grab->modifiers | lock, root, False, GrabModeAsync,
             GrabModeAsync);
  }
  const int error = gdk_x11_display_error_trap_pop(all.gdk_display);
  if (error != 0) {
    // Part of the combinations may be ours by now; none may stay.
    ungrab(all, *grab);
    if (error == BadAccess) {
      return make_error(describe(key) + " is already grabbed by another program");
    }
    return make_error("cannot grab " + describe(key) + ": X error " + std::to_string(error));
  }
  all.list.push_back(std::move(grab));
  return {};
}

}  // namespace

// The release is reported from the main loop's timer rather than from a thread of its own, so
// that no thread but the main one touches the X connection.
Status grab_x11_hot_key(const HotKey& key, std::function<void(HotKeyState)> on_state) {
  return grab_with_state(key, std::move(on_state));
}

Status release_x11_hot_key(const HotKey& key) {
  auto& all = grabs();
  const auto found = std::find_if(all.list.begin(), all.list.end(),
                                  [&](const auto& grab) { return grab->key == key; });
  if (found == all.list.end()) return make_error(describe(key) + " is not grabbed");
  ungrab(all, **found);
  all.list.erase(found);
  return {};
}

}  // namespace tolmi::shell::gtk
