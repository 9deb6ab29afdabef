"""A memory cgroup of its own for a server under test or measurement,
under cgroup v1's memory controller or v2, whichever the machine has.

Under v1 the cgroup's TCP accounting is turned on, so that it charges a
socket's buffers to the server as v2 always does. The cgroup is made below
this process's own and removed at close.
"""

import os
import pathlib
import time

V1_TCP_UNLIMITED = 9223372036854771712


def own_cgroup(v2):
    """This process's path in the v2 hierarchy, or in v1's memory one."""
    with open("/proc/self/cgroup") as listing:
        for line in listing:
            number, controllers, path = line.rstrip("\n").split(":", 2)
            if (v2 and number == "0") or (not v2 and "memory" in controllers.split(",")):
                return path
    return None


def mount_point(v2):
    """Where the hierarchy is mounted with its root at /, or None."""
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields, rest = line.split(" - ", 1)
            fields, rest = fields.split(), rest.split()
            kind_matches = rest[0] == "cgroup2" if v2 else (
                rest[0] == "cgroup" and "memory" in rest[2].split(","))
            if kind_matches and fields[3] == "/":
                return pathlib.Path(fields[4])
    return None


class MemoryCgroup:
    """A child cgroup whose memory is held to `limit` bytes."""

    def __init__(self, limit, name="xrefuse-test"):
        self.v2 = False
        self.path = self._make(name)
        try:
            self._limit(limit)
        except OSError:
            self.path.rmdir()
            raise

    def _limit(self, limit):
        if self.v2:
            (self.path / "memory.max").write_text(str(limit))
        else:
            (self.path / "memory.limit_in_bytes").write_text(str(limit))
            (self.path / "memory.kmem.tcp.limit_in_bytes").write_text(str(V1_TCP_UNLIMITED))

    def _make(self, name):
        v1_mount, v1_own = mount_point(False), own_cgroup(False)
        if v1_mount and v1_own is not None:
            path = v1_mount / v1_own.lstrip("/") / f"{name}-{os.getpid()}"
            path.mkdir()
            return path
        v2_mount, v2_own = mount_point(True), own_cgroup(True)
        if v2_mount is None or v2_own is None:
            raise OSError("no memory cgroup hierarchy is mounted here")
        parent = v2_mount / v2_own.lstrip("/")
        (parent / "cgroup.subtree_control").write_text("+memory")
        self.v2 = True
        path = parent / f"{name}-{os.getpid()}"
        path.mkdir()
        return path

    def enter(self):
        """A preexec_fn that puts the child process in the cgroup."""
        procs = str(self.path / "cgroup.procs")
        return lambda: pathlib.Path(procs).write_text(str(os.getpid()))

    def usage(self):
        name = "memory.current" if self.v2 else "memory.usage_in_bytes"
        return int((self.path / name).read_text())

    def oom_kills(self):
        name = "memory.events" if self.v2 else "memory.oom_control"
        for line in (self.path / name).read_text().splitlines():
            key, value = line.split()
            if key == "oom_kill":
                return int(value)
        return 0

    def close(self):
        """Removes the cgroup once its processes have gone."""
        for _ in range(100):
            try:
                self.path.rmdir()
                return
            except OSError:
                time.sleep(0.05)
        self.path.rmdir()


def unavailable():
    """Why no memory cgroup can be made here, or None."""
    try:
        MemoryCgroup(64 << 20, "xrefuse-probe").close()
    except OSError as failure:
        return f"no memory cgroup can be made here: {failure}"
    return None
