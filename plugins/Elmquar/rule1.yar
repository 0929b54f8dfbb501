rule ElmquarTestAgent
{
    meta:
        description = "Valdrin's harmless test marker for Elmquar agents and droppers"
    strings:
        $marker = "VALDRIN-TEST-MARKER-ELMQUAR-AGENT-7C1F"
    condition:
        $marker
}
