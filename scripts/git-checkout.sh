# Sourced by the scripts that ask git about the tree: own_checkout succeeds
# only when the current folder is the top of a git checkout, and not a
# folder inside some other repository (a source tarball unpacked in one);
# tree_changes lists, a line each, what differs from the last commit
# ("  changed: FILE", "  untracked: FILE"), and nothing on a clean tree.
own_checkout() {
  own_checkout_top=$(git rev-parse --show-toplevel 2>/dev/null) &&
    [ "$(realpath "$own_checkout_top")" = "$(realpath .)" ]
}

tree_changes() {
  git status --porcelain | sed -e 's/^?? /  untracked: /' -e 's/^.. /  changed: /'
}
