#!/usr/bin/env python3
"""A desktop notification service on the session bus for tests.

Owns org.freedesktop.Notifications, answers Notify like a real service (a
fresh id per notification) and appends each call to a log file as one JSON
line: {"app_name": ..., "summary": ..., "body": ..., "hints": [...]}.
Prints "ready" on standard output once the name is owned, so a test waits for
that sentinel instead of sleeping, and the line "received" after logging each
Notify. Usage: notification_server.py <log-file> [--hold]

With --hold it behaves like a service that accepts calls and does not answer:
each Notify is logged, but its answer is held back until the process gets SIGUSR1; from then
on the held calls are answered in the order they came and later ones at once.
"""
import json
import signal
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""


def main():
    log_path = sys.argv[1]
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    state = {"next_id": 1, "holding": "--hold" in sys.argv[2:], "held": []}

    def release():
        state["holding"] = False
        for invocation, notification_id in state["held"]:
            invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        state["held"].clear()
        return GLib.SOURCE_CONTINUE

    def on_call(connection, sender, path, interface, method, parameters, invocation):
        if method == "Notify":
            app_name, _replaces, _icon, summary, body, _actions, hints, _timeout = parameters.unpack()
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps({"app_name": app_name, "summary": summary, "body": body,
                                      "hints": sorted(hints.keys())}, ensure_ascii=False) + "\n")
            notification_id = state["next_id"]
            state["next_id"] += 1
            print("received", flush=True)
            if state["holding"]:
                state["held"].append((invocation, notification_id))
            else:
                invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "quorvel-tests", "1.0", "1.2")))

    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, release)

    def on_bus(connection, _name):
        connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call, None, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    def on_lost(_connection, _name):
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                     on_bus, on_name, on_lost)
    loop.run()


if __name__ == "__main__":
    main()
