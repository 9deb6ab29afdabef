# Sourced from the tree's top: the Linux platforms of
# packaging/platforms.txt, by the names of its header line.

# FIELD of platform ARCH (triplet, processor, oci, qemu or shipped); nothing
# for a platform that is not there.
platform() {  # ARCH FIELD
  awk -v arch="$1" -v field="$2" '
    /^# arch / {for (i = 2; i <= NF; i++) column[$i] = i - 1}
    !/^#/ && NF && $1 == arch && (field in column) {print $column[field]}' packaging/platforms.txt
}

# The platforms whose FIELD is VALUE, on one line.
platforms_where() {  # FIELD VALUE
  awk -v field="$1" -v value="$2" '
    /^# arch / {for (i = 2; i <= NF; i++) column[$i] = i - 1}
    !/^#/ && NF && $column[field] == value {printf "%s%s", sep, $1; sep = " "}
    END {print ""}' packaging/platforms.txt
}
