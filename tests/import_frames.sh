#!/usr/bin/env bash
# Imports models of Debian's assimp-testmodels with import3d and renders frames
# of each scene folder through snapshot, as the viewer would draw them: each
# frame must show the model over a fair part of the frame (not a speck, not
# off-screen), the same bytes must come out of two renders, and the duck's
# first frame must equal the stored picture.
#   import_frames.sh IMPORT3D SNAPSHOT MODELS_DIR FIXTURES_DIR
set -euo pipefail
import3d=$1 snapshot=$2 models=$3 fixtures=$4
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# model path, name
table=(
  "glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb engine"
  "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb box"
  "OBJ/spider.obj spider_obj"
  "FBX/box_orphant_embedded_texture.fbx box_fbx"
  "Collada/duck.dae duck"
  "3DS/fels.3ds fels"
  "PLY/Wuson.ply wuson"
  "STL/Spider_binary.stl spider_stl"
  "BLEND/HUMAN.blend human"
  "B3D/WusonBlitz.b3d wuson_b3d"
  "AC/Wuson.ac wuson_ac"
)
failed=0
for row in "${table[@]}"; do
  read -r path name <<<"$row"
  "$import3d" "$models/$path" "$work/$name" --quiet
  for key in 0 90 180 270; do
    "$snapshot" "$work/$name" --key $key -o "$work/$name-$key.png"
    if ! python3 "$here/scripts/png_pixels.py" cover "$work/$name-$key.png" 3 >"$work/cover.txt"; then
      echo "FAIL $name key $key: $(cat "$work/cover.txt")"; failed=1
    fi
  done
  "$snapshot" "$work/$name" --key 90 -o "$work/$name-again.png"
  cmp -s "$work/$name-90.png" "$work/$name-again.png" || { echo "FAIL $name: two renders differ"; failed=1; }
  echo "ok $name: $(cat "$work/cover.txt")"
done
python3 "$here/scripts/png_pixels.py" same "$work/duck-0.png" "$fixtures/imported_duck_key0.png" || { echo "FAIL duck golden"; failed=1; }
exit $failed
