#!/usr/bin/env bash
# Installs the Debian 12 packages that the builds, the tests and the demo need (needs root or sudo).
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
$SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -q --no-install-recommends \
  cmake ninja-build g++ pkg-config make \
  libncurses-dev libcrypt-dev googletest libgtest-dev libbenchmark-dev \
  g++-i686-linux-gnu libc6-dev-i386-cross libncurses-dev:i386 libcrypt-dev:i386 libgtest-dev:i386 \
  python3 python3-pexpect python3-pyte python3-pytest tmux \
  util-linux iproute2 procps ncurses-term \
  systemd man-db lintian mandoc dpkg-dev file libstdc++6:i386 \
  debhelper crossbuild-essential-i386 pkgconf pkgconf:i386 \
  strace kmod qemu-system-x86 qemu-utils nbdkit nbdkit-plugin-python mmdebstrap arch-test \
  debian-archive-keyring e2fsprogs dosfstools mtools tar coreutils openssh-client \
  squashfs-tools grub-pc-bin grub-common fdisk bmap-tools cpio gzip rauc \
  clang libclang-rt-14-dev llvm-14 \
  nftables conntrack python3-pyftpdlib \
  openssl tzdata \
  libmicrohttpd-dev libmicrohttpd-dev:i386 chromium chromium-driver python3-selenium \
  libcurl4-openssl-dev libcurl4-openssl-dev:i386 libssl-dev libssl-dev:i386
