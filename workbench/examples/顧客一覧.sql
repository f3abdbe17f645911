SELECT 顧客番号, 会社名, 担当者, 電話番号
FROM 顧客
WHERE 登録日 >= #2020/01/01#
ORDER BY 顧客番号
