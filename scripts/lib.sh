# Shared by scripts/serve and scripts/test: installing what is missing and building.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${NIMBEX_BUILD_DIR:-$ROOT/build}"

# Installs the Debian packages whose commands or files are missing (only when root).
# Arguments: pairs of "package:probe", where probe is a command name or an absolute path.
ensure_packages() {
  local missing=() pair pkg probe
  for pair in "$@"; do
    pkg="${pair%%:*}"
    probe="${pair#*:}"
    if [[ "$probe" == /* ]]; then
      [[ -e "$probe" ]] || missing+=("$pkg")
    else
      command -v "$probe" >/dev/null 2>&1 || missing+=("$pkg")
    fi
  done
  ((${#missing[@]})) || return 0
  if [[ $(id -u) -ne 0 ]]; then
    echo "missing packages: ${missing[*]} (install them, or run as root)" >&2
    return 1
  fi
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # One install at a time: test runs side by side would otherwise fail on the package lock.
  flock /var/lock/nimbex-packages.lock bash -c '
    apt-get -o DPkg::Lock::Timeout=600 update -qq </dev/null >/dev/null &&
      apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$@" \
        </dev/null >/dev/null' install "${missing[@]}"
}

ensure_build_tools() {
  ensure_packages cmake:cmake g++:g++ ninja-build:ninja \
    libgtest-dev:/usr/include/gtest/gtest.h \
    libbenchmark-dev:/usr/include/benchmark/benchmark.h \
    libsodium-dev:/usr/include/sodium.h \
    libssl-dev:/usr/include/openssl/ssl.h
}

# The mail tests' servers: Dovecot for POP3, aiosmtpd for SMTP (run by Debian's own
# /usr/bin/python3), and the openssl command that makes their test certificates.
ensure_mail_test_tools() {
  ensure_packages dovecot-pop3d:/usr/lib/dovecot/pop3 \
    python3-aiosmtpd:/usr/lib/python3/dist-packages/aiosmtpd/__init__.py \
    openssl:/usr/bin/openssl
}

# Configures (once) and builds into $BUILD_DIR: everything, or the targets named.
build_all() {
  local type="${NIMBEX_BUILD_TYPE:-RelWithDebInfo}"
  if [[ ! -f "$BUILD_DIR/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
  fi
  cmake --build "$BUILD_DIR" -j "$(nproc)" ${1:+--target "$@"}
}

# Builds only what serving a site needs: the program, its TLS relay and the operator's tool.
build_for_serving() {
  build_all nimbex_cgi nimbex_tls nimbexctl
}

# Configures (once) and builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into $SANITIZE_BUILD_DIR.
SANITIZE_BUILD_DIR="${NIMBEX_SANITIZE_BUILD_DIR:-$ROOT/build-asan}"
build_sanitized() {
  if [[ ! -f "$SANITIZE_BUILD_DIR/build.ninja" ]]; then
    cmake -S "$ROOT" -B "$SANITIZE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DNIMBEX_SANITIZE=ON -DNIMBEX_BUILD_BENCH=OFF >/dev/null
  fi
  cmake --build "$SANITIZE_BUILD_DIR" -j "$(nproc)"
}

# Lays out a site folder as the program expects beside itself:
# nimbex.exe and nimbex-tls (its relay for mail servers reached over TLS; the web server
# serves nothing but nimbex.exe), page/ (linked to the page set), static/ (the stylesheet
# and icon the web server hands out itself), data/, file/, modules/.
layout_site() {
  local site="$1"
  mkdir -p "$site/data" "$site/file" "$site/modules"
  chmod 700 "$site/data"
  install -m 755 "$BUILD_DIR/nimbex.exe" "$site/nimbex.exe"
  install -m 755 "$BUILD_DIR/nimbex-tls" "$site/nimbex-tls"
  ln -sfn "$ROOT/page" "$site/page"
  # Copied, not linked: the web server follows no symbolic links.
  rm -rf "$site/static"
  cp -R "$ROOT/static" "$site/static"
}

# Lays out a site and creates its databases (init leaves existing ones alone).
# NIMBEX_ADMIN_PASSWORD sets the administrator password of a site that has none yet.
# Shared by scripts/serve and scripts/make-site so that tests run the site as it is served.
init_site() {
  local site="$1" ctl="$BUILD_DIR/nimbexctl"
  layout_site "$site"
  if [[ -n "${NIMBEX_ADMIN_PASSWORD:-}" && ! -e "$site/data/admin" ]]; then
    # On standard input, so the password never shows in a process list.
    "$ctl" admin-password "$site" <<<"$NIMBEX_ADMIN_PASSWORD"
  fi
  # After the password, so that init warns only when the site really has none.
  "$ctl" init "$site"
}

# Installs what the browser tests need: lighttpd, Node.js with npm, Chromium (unless
# NIMBEX_CHROMIUM names one), and the npm packages of tests/browser when they are missing.
ensure_browser_test_tools() {
  # A Japanese font, so screenshots of Japanese mail show its characters.
  local pairs=(lighttpd:lighttpd nodejs:node npm:npm
    fonts-ipafont-gothic:/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf)
  [[ -n "${NIMBEX_CHROMIUM:-}" ]] || pairs+=(chromium:chromium)
  ensure_packages "${pairs[@]}" || return 1
  local dir="$ROOT/tests/browser"
  if [[ ! -d "$dir/node_modules/playwright-core" || ! -d "$dir/node_modules/axe-core" ]]; then
    echo "installing the npm packages of tests/browser"
    if [[ -f "$dir/package-lock.json" ]]; then
      (cd "$dir" && npm ci --no-audit --no-fund </dev/null) || return 1
    else
      (cd "$dir" && npm install --no-audit --no-fund </dev/null) || return 1
    fi
  fi
}

# Writes a lighttpd configuration that serves only the program and static/, on loopback.
write_lighttpd_conf() {
  local site="$1" port="$2" conf="$3"
  cat >"$conf" <<CONF
server.modules = ("mod_redirect", "mod_access", "mod_cgi", "mod_setenv")
server.document-root = "$site"
server.bind = "127.0.0.1"
server.port = $port
server.pid-file = "$site/lighttpd.pid"
server.errorlog = "$site/lighttpd-error.log"
server.follow-symlink = "disable"
mimetype.assign = (".html" => "text/html", ".css" => "text/css", ".svg" => "image/svg+xml")
url.redirect = ("^/\$" => "/nimbex.exe")
# Only the program and the static assets are served: never data/, file/, page/ or anything
# else. The assets' links carry a version, so they may be cached for a year.
\$HTTP["url"] =~ "^/static/[A-Za-z0-9_-]+\\.(css|svg)\$" {
  setenv.add-response-header = ("Cache-Control" => "public, max-age=31536000, immutable")
}
else \$HTTP["url"] !~ "^/nimbex\\.exe\$" {
  url.access-deny = ("")
}
cgi.assign = (".exe" => "")
CONF
}

# Installs clang and its fuzzer runtime for the fuzz targets (tests/fuzz/run).
ensure_fuzz_tools() {
  ensure_packages clang:clang++ cmake:cmake ninja-build:ninja || return 1
  local rt major
  rt="$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a"
  [[ -e "$rt" ]] && return 0
  major="$(clang++ -dumpversion | cut -d. -f1)"
  ensure_packages "libclang-rt-$major-dev:$rt"
}
