"""The array's state when the simulator stops, as a JSON document a test can compare."""

import json
import os


def final_state(simulator):
    """Firmware revision and state per drive location, status per disk-group, the protocols, the code
    loads that were started and the scenario events that fired."""
    state = simulator.state
    drives = {}
    for drive in state.drives():
        location = f"{drive.get('enclosure-id', '')}.{drive.get('slot', '')}"
        drives[location] = {"model": drive.get("model", ""), "revision": drive.get("revision", ""),
                            "state": drive.get("state", "")}
    groups = {group.get("name", ""): group.get("status", "") for group in state.disk_groups()}
    codeload = simulator.codeload
    return {
        "drives": drives,
        "disk_groups": groups,
        "protocols": state.protocols(),
        "codeloads": codeload.loads if codeload is not None else 0,
        "events_fired": len(simulator.events.fired),
    }


def write_final_state(path, simulator):
    """Writes the document whole (a reader never sees half of it)."""
    with open(path + ".new", "w", encoding="utf-8") as handle:
        json.dump(final_state(simulator), handle, indent=2, sort_keys=True)
        handle.write("\n")
    os.replace(path + ".new", path)
