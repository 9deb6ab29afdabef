# Sourced from the tree's top, or with releases_table naming the table: the
# Debian releases of packaging/debian-releases.txt, by the names of its
# header line.
releases_table=${releases_table:-packaging/debian-releases.txt}

# FIELD of release CODENAME; nothing for a release that is not there.
debian_release() {  # CODENAME FIELD
  awk -v name="$1" -v field="$2" '
    /^# codename / {for (i = 2; i <= NF; i++) column[$i] = i - 1}
    !/^#/ && NF && $1 == name && (field in column) {print $column[field]}' "$releases_table"
}

# The codenames of the releases whose ROLE (build, host or package) is yes,
# joined by SEPARATOR (default a space).
debian_releases() {  # ROLE [SEPARATOR]
  awk -v role="$1" -v sep="${2:- }" '
    /^# codename / {for (i = 2; i <= NF; i++) column[$i] = i - 1}
    !/^#/ && NF && $column[role] == "yes" {printf "%s%s", joined, $1; joined = sep}
    END {print ""}' "$releases_table"
}

# Whether CODENAME is one of the releases whose ROLE is yes.
is_debian_release() {  # CODENAME ROLE
  [ "$(debian_release "$1" "$2")" = yes ]
}
