# Shared by scripts/install and scripts/uninstall: the manifest of a user install, the handler of
# "tolmi" links in the user's mimeapps.list, and the desktop caches of a prefix.

readonly identifier=app.tolmi.desktop
readonly entry_name=$identifier.desktop
readonly link_type=x-scheme-handler/tolmi
readonly manifest_rel=lib/tolmi/install-manifest

die() { echo "$(basename "$0"): $*" >&2; exit 1; }

# The absolute form of a path that need not exist yet.
absolute() { realpath -m -- "$1"; }

# Paths are written one to a manifest line, fields split by tabs.
check_path() {
  case "$1" in
    *$'\t'* | *$'\n'*) die "a tab or line break in the path '$1' is not supported" ;;
  esac
}

mimeapps_list() { echo "${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"; }

# The default handler of a type in a mimeapps.list, or nothing.
default_handler() {
  local list=$1 type=$2
  [ -f "$list" ] || return 0
  awk -v key="$type=" '
    /^\[/ { in_defaults = ($0 == "[Default Applications]"); next }
    in_defaults && index($0, key) == 1 { print substr($0, length(key) + 1); exit }
  ' "$list"
}

# Sets the default handler of a type in [Default Applications], or removes it when the handler is
# empty. Every other line of the file stays as it was.
set_default_handler() {
  local list=$1 type=$2 handler=$3
  mkdir -p "$(dirname "$list")"
  [ -f "$list" ] || : >"$list"
  awk -v key="$type=" -v handler="$handler" '
    function put() { if (handler != "" && !done) print key handler; done = 1 }
    /^\[/ {
      if (in_defaults) put()
      in_defaults = ($0 == "[Default Applications]")
      seen = seen || in_defaults
      print; next
    }
    in_defaults && index($0, key) == 1 { put(); next }
    { print }
    END {
      if (in_defaults) put()
      if (!done && handler != "") { if (!seen) print "[Default Applications]"; print key handler }
    }
  ' "$list" >"$list.tolmi-new"
  mv -- "$list.tolmi-new" "$list"
}

# Rebuilds the cache of one kind in a folder, where its tool is installed: "desktop" is the
# desktop database (mimeinfo.cache) of an applications folder, "icons" the cache of an icon theme.
refresh_cache() {
  local kind=$1 folder=$2
  case "$kind" in
    desktop) command -v update-desktop-database >/dev/null && update-desktop-database -q "$folder" ;;
    icons) command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t -f "$folder" ;;
  esac
  return 0
}

cache_file() {
  case "$1" in
    desktop) echo mimeinfo.cache ;;
    icons) echo icon-theme.cache ;;
  esac
}
