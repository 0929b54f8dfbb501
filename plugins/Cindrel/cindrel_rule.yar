rule ValdrinTestMarkerCindrel
{
    meta:
        description = "The harmless marker of Valdrin's Cindrel test infection"
    strings:
        $marker = "VALDRIN-TEST-MARKER-CINDREL-9d41c7"
    condition:
        $marker
}
