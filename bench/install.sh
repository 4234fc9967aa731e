# Sourced by the bench scripts: install_missing PACKAGE... installs, from
# Debian's packages, those of the named packages that are not installed.
install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    # On a shared machine another install may hold dpkg's lock for a while.
    apt-get -o DPkg::Lock::Timeout=600 update >&2
    apt-get -o DPkg::Lock::Timeout=600 install -y "${missing[@]}" >&2
  fi
}
