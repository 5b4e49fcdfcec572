# Sourced by the build scripts from the clone's root. The compiler cache rewrites paths under the clone
# relative to it and leaves the working folder out of its hash, so a clone in any folder hits what another
# clone of the same sources compiled (compile commands carry absolute paths).
export CCACHE_BASEDIR="$PWD"
export CCACHE_NOHASHDIR=1
