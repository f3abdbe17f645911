SELECT 顧客.会社名, COUNT(*) AS 件数, SUM(受注.合計金額) AS 合計金額
FROM 顧客 INNER JOIN 受注 ON 顧客.顧客番号 = 受注.顧客番号
GROUP BY 顧客.会社名
ORDER BY 3 DESC
