#!/usr/bin/python3
# A file manager on the session bus as desktops offer it: the well-known name
# org.freedesktop.FileManager1 with ShowItems, ShowFolders and ShowItemProperties.
# Every call is appended to LOG as "<method> <uri> <uri>... | <startup id>".
# Once the name is owned, the bus address is written to READY. Ends at the end
# of standard input.
#
# usage: file_manager1.py LOG READY

import os
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItems"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="URIs" direction="in"/><arg type="s" name="StartupId" direction="in"/></method>
  </interface>
</node>
"""

log_path, ready_path = sys.argv[1], sys.argv[2]
loop = GLib.MainLoop()


def on_call(connection, sender, path, interface, method, parameters, invocation):
    uris, startup_id = parameters.unpack()
    with open(log_path, "a", encoding="utf-8") as log:
        log.write(" ".join([method] + list(uris)) + " | " + startup_id + "\n")
    invocation.return_value(None)


def on_bus(connection, name):
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)


def on_name(connection, name):
    with open(ready_path + ".part", "w", encoding="utf-8") as ready:
        ready.write(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    os.rename(ready_path + ".part", ready_path)


def on_lost(connection, name):
    sys.stderr.write("file_manager1.py: cannot own " + name + "\n")
    loop.quit()


def on_input(source, condition):
    if not os.read(source, 4096):
        loop.quit()
        return False
    return True


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
loop.run()
