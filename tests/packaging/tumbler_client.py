"""Asks a thumbnail service on the session bus for thumbnails, as a file manager asks it.

Starts TUMBLERD (its standard error into LOG), waits for it to own the thumbnailer's name, then
queues one request for each FLAVOR:URI (normal, large, ...), one at a time, and waits for the
service's answer: Ready or Error for the URI, then Finished. Prints one JSON line a URI:
{"uri": ..., "mime": ..., "ready": bool, "error": str or null, "finished": bool, "seconds": float},
then one with tumblerd's peak resident memory: {"tumblerd_peak_kb": int}.
A request that gets no Finished within TIMEOUT seconds is printed with "finished": false, and
the run goes on, so a hang shows as one failed case instead of a stopped test.

Usage: tumbler_client.py TUMBLERD LOG TIMEOUT FLAVOR:URI...
"""

import json
import subprocess
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.thumbnails.Thumbnailer1"
PATH = "/org/freedesktop/thumbnails/Thumbnailer1"


def wait_for_name(bus, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", GLib.Variant("(s)", (NAME,)), GLib.VariantType("(b)"),
                              Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        if owned:
            return True
        time.sleep(0.05)
    return False


def thumbnail(bus, uri, flavor, timeout):
    """One request, answered or timed out: the printed record."""
    record = {"uri": uri, "flavor": flavor, "ready": False, "error": None, "finished": False}
    loop = GLib.MainLoop()
    handle = None

    # Signals are dispatched only while the loop runs, after Queue has given the handle.
    def on_signal(_bus, _sender, _path, _interface, signal, parameters):
        values = parameters.unpack()
        if values[0] != handle:
            return
        if signal == "Ready" and uri in values[1]:
            record["ready"] = True
        elif signal == "Error" and uri in values[1]:
            record["error"] = values[3]
        elif signal == "Finished":
            record["finished"] = True
            loop.quit()

    subscription = bus.signal_subscribe(NAME, NAME, None, PATH, None, Gio.DBusSignalFlags.NONE, on_signal)
    started = time.monotonic()
    # The file's type as GIO gives it, which is what Thunar hands the service.
    mime = Gio.File.new_for_uri(uri).query_info("standard::content-type", Gio.FileQueryInfoFlags.NONE,
                                                None).get_content_type()
    record["mime"] = mime
    handle = bus.call_sync(NAME, PATH, NAME, "Queue",
                           GLib.Variant("(asasssu)", ([uri], [mime], flavor, "foreground", 0)),
                           GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, int(timeout * 1000), None).unpack()[0]
    timer = GLib.timeout_add(int(timeout * 1000), loop.quit)
    loop.run()
    if record["finished"]:
        GLib.source_remove(timer)
    record["seconds"] = round(time.monotonic() - started, 3)
    bus.signal_unsubscribe(subscription)
    return record


def main():
    tumblerd, log, timeout, requests = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4:]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    with open(log, "wb") as errors:
        service = subprocess.Popen([tumblerd], stdout=errors, stderr=errors)
    try:
        if not wait_for_name(bus, timeout):
            print(json.dumps({"service": f"{tumblerd} did not take {NAME} within {timeout} s"}))
            return 1
        for request in requests:
            flavor, uri = request.split(":", 1)
            print(json.dumps(thumbnail(bus, uri, flavor, timeout)), flush=True)
        # The service's own peak, for the benchmark: it decodes and stores each thumbnail.
        with open(f"/proc/{service.pid}/status") as status:
            peak = [line.split()[1] for line in status if line.startswith("VmHWM:")]
        print(json.dumps({"tumblerd_peak_kb": int(peak[0]) if peak else None}))
    finally:
        service.terminate()
        try:
            service.wait(10)
        except subprocess.TimeoutExpired:
            service.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
