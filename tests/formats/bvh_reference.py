"""An independent reading of a BVH file for the format tests: a token reader and a few lines of
forward kinematics, in plain Python (Blender's Python and Debian's both run it).

Each node's world matrix is its parent's times the translation to its origin times its
rotations, multiplied in the order its channel line names them. The root stands at its
position values plus its OFFSET; an inner joint with position channels at its position values
instead of its OFFSET. End sites are named after their parent plus "End"."""
import math


def read_bvh(path):
    """(nodes, frames, frame_time): nodes in file order as dicts with name, parent index,
    offset and channel names; frames as lists of values."""
    with open(path, encoding="latin-1") as file:
        tokens = file.read().split()
    nodes, stack, i = [], [], 0
    while tokens[i] != "MOTION":
        token = tokens[i]
        if token in ("ROOT", "JOINT"):
            nodes.append({"name": tokens[i + 1], "parent": stack[-1] if stack else -1,
                          "channels": [], "end": False})
            i += 2
        elif token == "End":
            parent = nodes[stack[-1]]["name"]
            nodes.append({"name": parent + "End", "parent": stack[-1], "channels": [],
                          "end": True})
            i += 2
        elif token == "{":
            stack.append(len(nodes) - 1)
            i += 1
        elif token == "}":
            stack.pop()
            i += 1
        elif token == "OFFSET":
            nodes[stack[-1]]["offset"] = [float(v) for v in tokens[i + 1:i + 4]]
            i += 4
        elif token == "CHANNELS":
            count = int(tokens[i + 1])
            nodes[stack[-1]]["channels"] = tokens[i + 2:i + 2 + count]
            i += 2 + count
        else:
            i += 1
    frame_count = int(tokens[i + 2])
    frame_time = float(tokens[i + 5])
    values = [float(v) for v in tokens[i + 6:]]
    width = len(values) // frame_count
    frames = [values[f * width:(f + 1) * width] for f in range(frame_count)]
    return nodes, frames, frame_time


def _multiply(a, b):
    return [[sum(a[r][k] * b[k][c] for k in range(3)) for c in range(3)] for r in range(3)]


def _apply(m, v):
    return [sum(m[r][k] * v[k] for k in range(3)) for r in range(3)]


def _axis_rotation(axis, degrees):
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    if axis == "X":
        return [[1, 0, 0], [0, c, -s], [0, s, c]]
    if axis == "Y":
        return [[c, 0, s], [0, 1, 0], [-s, 0, c]]
    return [[c, -s, 0], [s, c, 0], [0, 0, 1]]


def positions(nodes, frame):
    """World position of every node in one frame: {name: [x, y, z]}, the file's axes."""
    rotations, points, out, cursor = [], [], {}, 0
    for node in nodes:
        rotation = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]
        position = [0.0, 0.0, 0.0]
        for channel in node["channels"]:
            value = frame[cursor]
            cursor += 1
            if channel.endswith("position"):
                position["XYZ".index(channel[0])] = value
            else:
                rotation = _multiply(rotation, _axis_rotation(channel[0], value))
        local = list(node["offset"])
        if "Xposition" in node["channels"]:
            local = [o + p for o, p in zip(node["offset"], position)] if node["parent"] < 0 \
                else position
        if node["parent"] < 0:
            point, world = local, rotation
        else:
            moved = _apply(rotations[node["parent"]], local)
            point = [a + b for a, b in zip(points[node["parent"]], moved)]
            world = _multiply(rotations[node["parent"]], rotation)
        rotations.append(world)
        points.append(point)
        out[node["name"]] = point
    return out


def figure_height(nodes, frames, up=1):
    """The largest span of the nodes along the up axis over every frame."""
    height = 0.0
    for frame in frames:
        heights = [p[up] for p in positions(nodes, frame).values()]
        height = max(height, max(heights) - min(heights))
    return height
