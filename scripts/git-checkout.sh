# Sourced by the scripts that ask git about the tree: own_checkout succeeds
# only when the current folder is the top of a git checkout, and not a
# folder inside some other repository (a source tarball unpacked in one).
own_checkout() {
  own_checkout_top=$(git rev-parse --show-toplevel 2>/dev/null) &&
    [ "$(realpath "$own_checkout_top")" = "$(realpath .)" ]
}
