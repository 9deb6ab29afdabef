# Sourced from the tree's top, or with platforms_table naming the table:
# the Linux platforms of packaging/platforms.txt, by the names of its
# header line.
platforms_table=${platforms_table:-packaging/platforms.txt}

# Every platform, on one line.
platform_names() {
  awk '!/^#/ && NF {printf "%s%s", sep, $1; sep = " "} END {print ""}' "$platforms_table"
}

# FIELD of platform ARCH (triplet, processor, oci, qemu or shipped); nothing
# for a platform that is not there.
platform() {  # ARCH FIELD
  awk -v arch="$1" -v field="$2" '
    /^# arch / {for (i = 2; i <= NF; i++) column[$i] = i - 1}
    !/^#/ && NF && $1 == arch && (field in column) {print $column[field]}' "$platforms_table"
}

# The platforms whose FIELD is VALUE, on one line.
platforms_where() {  # FIELD VALUE
  awk -v field="$1" -v value="$2" '
    /^# arch / {for (i = 2; i <= NF; i++) column[$i] = i - 1}
    !/^#/ && NF && $column[field] == value {printf "%s%s", sep, $1; sep = " "}
    END {print ""}' "$platforms_table"
}
