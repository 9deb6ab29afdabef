"""Waits that the system's time of day being set must not cut short."""

from conftest import (LE_PREFIX, READY_LINE, SHORT_LINE, connect, read_to_end, refusal_text,
                      still_open, wait_until)


def voluntary_switches(pid):
    """How often the process has gone to sleep of its own accord: once for
    each wait of its serving loop, and so a count of its wakes."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise AssertionError("no voluntary_ctxt_switches")


def let_wakes_pass(pid):
    """Lets a few wakes of the serving loop pass, each of which takes in
    whoever is queued and looks at every deadline."""
    wakes = voluntary_switches(pid)
    assert wait_until(lambda: voluntary_switches(pid) >= wakes + 4, 30)


def step_clocks(pid, offset, step):
    """Sets the faked clocks to `step` and lets the serving loop see it."""
    offset.write_text(step + "\n")
    let_wakes_pass(pid)


def test_time_of_day_set_forward_and_back_cuts_no_wait_short(make_server, messages, faketime):
    env, offset = faketime(monotonic=False)
    server = make_server(env=env).start()
    pid = server.proc.pid
    with connect(timeout=30) as silent, connect(timeout=30) as late:
        for step in ("+3600", "-10"):
            step_clocks(pid, offset, step)
            assert still_open(silent) and still_open(late), step
        late.sendall(LE_PREFIX)
        refusal_text(read_to_end(late), messages)
        # The silent one is still held until its own time runs out.
        assert still_open(silent)
        assert read_to_end(silent) == b""
    assert server.wait_log(SHORT_LINE)
    assert server.log().count(SHORT_LINE) == 1


def test_half_a_prefix_is_held_for_its_wait_and_no_longer(make_server, faketime, build_facts):
    # The monotonic clock, stepped short of the client's wait and past it:
    # the seconds that the docs promise, as the build has them.
    wait = float(build_facts["client_wait_s"])
    env, offset = faketime(monotonic=True)
    server = make_server(env=env).start()
    with connect(timeout=30) as sock:
        sock.sendall(LE_PREFIX[:6])
        assert server.wait_log(READY_LINE)
        # Taken in before the clocks move, as its wait starts then; a
        # loaded machine may not have run the loop since the connect.
        let_wakes_pass(server.proc.pid)
        for step, held in ((f"+{wait * 0.6:g}", True), (f"+{wait * 1.2:g}", False)):
            step_clocks(server.proc.pid, offset, step)
            assert still_open(sock) == held, step
    assert server.wait_log(SHORT_LINE)
    assert server.log() == READY_LINE + SHORT_LINE
