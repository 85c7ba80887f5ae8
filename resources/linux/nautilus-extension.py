"""GNOME Files (Nautilus): "Who Is Locking This File" in the menu of one selected local file,
which shows the control's report on it. python3-nautilus loads it from
/usr/share/nautilus-python/extensions/; Nautilus is restarted to pick it up (nautilus -q)."""
from gi.repository import GLib, GObject, Nautilus


class WhoIsLockingThisFile(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus 43 and later pass the selection alone, earlier ones a window before it.
        files = args[-1]
        if len(files) != 1:
            return []
        chosen = files[0]
        # The control answers for a local file (a folder is none).
        if chosen.get_uri_scheme() != "file" or chosen.is_directory():
            return []
        location = chosen.get_location()
        path = location.get_path() if location is not None else None
        if not path:
            return []
        item = Nautilus.MenuItem(name="TarvikControl::WhoIsLocking", label="Who Is Locking This File",
                                 tip="Show which running applications hold this file", icon="tarvik-control")
        item.connect("activate", self._show, path)
        return [item]

    def get_background_items(self, *args):
        return []

    @staticmethod
    def _show(item, path):
        # An argument vector, never a shell: any name reaches the control as one argument. GLib
        # reaps the control when it ends.
        GLib.spawn_async(["control", "--input", path], flags=GLib.SpawnFlags.SEARCH_PATH)
