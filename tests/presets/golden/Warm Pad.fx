<?xml version="1.0" encoding="UTF-8"?>

<Preset name="Warm Pad" pack="Core" tags="pad,warm,slow" comments="A slow pad that breathes with the carrier's drift"
        id="1234" product_name="TestModule" product_version="9.37" preset_name="Warm Pad">
  <asset/>
  <TestModule/>
</Preset>
