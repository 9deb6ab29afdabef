"""The Kubernetes DaemonSet against the Pod Security Standards, as Pod
Security admission applies them: the levels its namespace declares, and
each control's restricted fields and allowed values, for the pod template
that every pod of the DaemonSet is made from."""

import os

import pytest
import yaml

from conftest import SOURCE

MANIFEST = os.path.join(SOURCE, "deploy", "kubernetes", "xrefuse.yaml")
LEVELS = ["privileged", "baseline", "restricted"]
# The controls that the DaemonSet departs from at its namespace's warn and
# audit level, each said in docs/containers.md's Kubernetes part.
DEPARTURES = {"Host Ports"}

SAFE_SYSCTLS = {"kernel.shm_rmid_forced", "net.ipv4.ip_local_port_range",
                "net.ipv4.ip_unprivileged_port_start", "net.ipv4.tcp_syncookies",
                "net.ipv4.ping_group_range", "net.ipv4.ip_local_reserved_ports",
                "net.ipv4.tcp_keepalive_time", "net.ipv4.tcp_fin_timeout",
                "net.ipv4.tcp_keepalive_intvl", "net.ipv4.tcp_keepalive_probes"}
BASELINE_CAPABILITIES = {"AUDIT_WRITE", "CHOWN", "DAC_OVERRIDE", "FOWNER", "FSETID", "KILL",
                         "MKNOD", "NET_BIND_SERVICE", "SETFCAP", "SETGID", "SETPCAP", "SETUID",
                         "SYS_CHROOT"}
RESTRICTED_VOLUMES = {"configMap", "csi", "downwardAPI", "emptyDir", "ephemeral",
                      "persistentVolumeClaim", "projected", "secret"}


def containers(pod):
    return [c for kind in ("containers", "initContainers", "ephemeralContainers")
            for c in pod.get(kind, [])]


def contexts(pod):
    """The pod's security context, then each container's (empty if unset)."""
    return [pod.get("securityContext") or {}] + [c.get("securityContext") or {}
                                                  for c in containers(pod)]


def effective(pod, container, field):
    """A container's setting, or else the pod's."""
    own = (container.get("securityContext") or {}).get(field)
    return own if own is not None else (pod.get("securityContext") or {}).get(field)


def seccomp_types(pod):
    return [(ctx.get("seccompProfile") or {}).get("type") for ctx in contexts(pod)]


# (level, control, whether the pod template meets it), as the published
# standard lists them: each lambda reads the control's restricted fields.
CONTROLS = [
    ("baseline", "HostProcess", lambda s: all(
        not (ctx.get("windowsOptions") or {}).get("hostProcess") for ctx in contexts(s))),
    ("baseline", "Host Namespaces", lambda s: not any(
        s.get(field) for field in ("hostNetwork", "hostPID", "hostIPC"))),
    ("baseline", "Privileged Containers", lambda s: not any(
        (c.get("securityContext") or {}).get("privileged") for c in containers(s))),
    ("baseline", "Capabilities", lambda s: all(
        set(((c.get("securityContext") or {}).get("capabilities") or {}).get("add") or [])
        <= BASELINE_CAPABILITIES for c in containers(s))),
    ("baseline", "HostPath Volumes", lambda s: not any(
        "hostPath" in volume for volume in s.get("volumes", []))),
    ("baseline", "Host Ports", lambda s: all(
        port.get("hostPort", 0) == 0 for c in containers(s) for port in c.get("ports", []))),
    ("baseline", "AppArmor", lambda s: all(
        (ctx.get("appArmorProfile") or {}).get("type") in (None, "RuntimeDefault", "Localhost")
        for ctx in contexts(s))),
    ("baseline", "SELinux", lambda s: all(
        (ctx.get("seLinuxOptions") or {}).get("type") in
        (None, "", "container_t", "container_init_t", "container_kvm_t", "container_engine_t")
        and not (ctx.get("seLinuxOptions") or {}).get("user")
        and not (ctx.get("seLinuxOptions") or {}).get("role") for ctx in contexts(s))),
    ("baseline", "/proc Mount Type", lambda s: all(
        (c.get("securityContext") or {}).get("procMount") in (None, "Default")
        for c in containers(s))),
    ("baseline", "Seccomp", lambda s: "Unconfined" not in seccomp_types(s)),
    ("baseline", "Sysctls", lambda s: all(
        sysctl["name"] in SAFE_SYSCTLS
        for sysctl in (s.get("securityContext") or {}).get("sysctls", []))),
    ("restricted", "Volume Types", lambda s: all(
        set(volume) - {"name"} <= RESTRICTED_VOLUMES for volume in s.get("volumes", []))),
    ("restricted", "Privilege Escalation", lambda s: all(
        (c.get("securityContext") or {}).get("allowPrivilegeEscalation") is False
        for c in containers(s))),
    ("restricted", "Running as Non-root", lambda s: all(
        effective(s, c, "runAsNonRoot") is True for c in containers(s))),
    ("restricted", "Running as Non-root user", lambda s: all(
        ctx.get("runAsUser") != 0 for ctx in contexts(s))),
    ("restricted", "Seccomp", lambda s: all(
        (effective(s, c, "seccompProfile") or {}).get("type") in ("RuntimeDefault", "Localhost")
        for c in containers(s))),
    ("restricted", "Capabilities", lambda s: all(
        "ALL" in (((c.get("securityContext") or {}).get("capabilities") or {}).get("drop") or [])
        and set(((c.get("securityContext") or {}).get("capabilities") or {}).get("add") or [])
        <= {"NET_BIND_SERVICE"} for c in containers(s))),
]


def manifest():
    with open(MANIFEST) as documents:
        return {doc["kind"]: doc for doc in yaml.safe_load_all(documents)}


def namespace_level(mode):
    labels = manifest()["Namespace"]["metadata"]["labels"]
    return labels.get(f"pod-security.kubernetes.io/{mode}", "privileged")


def failed_controls(level):
    """The controls up to `level` that the DaemonSet's pods fail."""
    pod = manifest()["DaemonSet"]["spec"]["template"]["spec"]
    upto = LEVELS[1:LEVELS.index(level) + 1]
    return {name for control_level, name, meets in CONTROLS
            if control_level in upto and not meets(pod)}


def level_of(control):
    return next(level for level, name, _ in CONTROLS if name == control)


def test_the_namespace_enforces_the_strictest_level_that_admits_the_pods():
    # Privileged restricts nothing: the pods are held to baseline, which
    # they pass but for the departures the docs give, and the namespace
    # enforces the strictest level they pass whole.
    assert failed_controls("baseline") == {
        control for control in DEPARTURES if level_of(control) == "baseline"}
    admitting = [level for level in LEVELS if not failed_controls(level)]
    assert namespace_level("enforce") == admitting[-1]


@pytest.mark.parametrize("mode", ["warn", "audit"])
def test_pods_depart_from_the_warned_level_only_where_the_docs_say(mode):
    level = namespace_level(mode)
    assert level == "restricted"
    assert failed_controls(level) == DEPARTURES
    with open(os.path.join(SOURCE, "docs", "containers.md")) as docs:
        text = docs.read()
    for control in DEPARTURES:
        assert f"**{control}**" in text


def test_each_control_catches_what_it_restricts():
    # A pod that breaks every control at once, so that no check is idle.
    pod = {
        "hostNetwork": True,
        "securityContext": {"runAsUser": 0, "seccompProfile": {"type": "Unconfined"},
                            "sysctls": [{"name": "kernel.msgmax", "value": "1"}],
                            "windowsOptions": {"hostProcess": True},
                            "seLinuxOptions": {"user": "root"},
                            "appArmorProfile": {"type": "Unconfined"}},
        "volumes": [{"name": "root", "hostPath": {"path": "/"}}],
        "containers": [{"name": "c", "ports": [{"containerPort": 1, "hostPort": 1}],
                        "securityContext": {"privileged": True, "procMount": "Unmasked",
                                            "allowPrivilegeEscalation": True,
                                            "capabilities": {"add": ["SYS_ADMIN"]}}}],
    }
    assert [name for _, name, meets in CONTROLS if meets(pod)] == []
