rule valdrin_frame_test_rule
{
    strings:
        $marker = "valdrin-frame-test-rule-body-77aa"
    condition:
        $marker
}
